/*
 * Creates, cleans up and closes the KeFile behind each client handle, which lives in the file
 * object's FsContext from a successful create until the close. A create passes the device state
 * checks, then the administrator check, and only then makes a generic file in a slot of the driver
 * block or a separate file on the heap. Cleanup removes the user mapping while the process can
 * still be current, and close frees the rest. The detached variants do the same for a file that is
 * closed without its device.
 */
#include "frame/ClientFiles.h"

#include <new>

#include "nt/Security.h"
#include "vncore/Trace.h"

namespace {

constexpr const char* kCreate = "VLKernelDevice::onCreate";
constexpr ULONG kAsioStreamType = 1;
constexpr ULONG kSingleInstanceStreamType = 2;

// Judges the primary token of the current process, so it must run in the context of the process
// that opens the file; an impersonated thread token plays no part.
bool callerIsAdministrator() {
  PACCESS_TOKEN token = PsReferencePrimaryToken(PsGetCurrentProcess());
  const bool administrator = SeTokenIsAdmin(token) != FALSE;
  PsDereferencePrimaryToken(token);
  return administrator;
}

void capture(KeFile& file, ClientFileType type, const FILE_OBJECT& fileObject, bool administrator) {
  file.captureCaller(type, administrator, fileObject.ReadAccess != FALSE, fileObject.WriteAccess != FALSE);
}

// The refusals that come before any file is made, in their order; STATUS_SUCCESS when none applies.
NTSTATUS stateRefusal(ClientFileHost& host, ClientFileType type) {
  if (!host.hasDevice()) {
    Core::debugPrint("ALERT %s called while !m_pcDevice\n", kCreate);
    return STATUS_DELETE_PENDING;
  }
  if (!host.canAcceptIoRequests()) {
    Core::debugPrint("ALERT %s called while !canAcceptIoRequests()\n", kCreate);
    return STATUS_DELETE_PENDING;
  }
  if (host.isInFirmwareUpdateMode()) {
    if (type != ClientFileType::firmwareUpdate) {
      Core::debugPrint("ALERT %s called while in Firmware Update Mode\n", kCreate);
      return STATUS_DELETE_PENDING;
    }
    Core::debugPrint("%s allow Firmware Update\n", kCreate);
  }
  return STATUS_SUCCESS;
}

NTSTATUS createGeneric(ClientFileHost& host, FILE_OBJECT& fileObject, bool administrator) {
  VlDriverSM* block = host.driverBlock();
  // This status is the answer when there is no driver block; otherwise fileCreate can replace it
  // with its own.
  NTSTATUS status = STATUS_NO_MORE_FILES;
  KeFile* file = block != nullptr ? block->fileCreate(&status) : nullptr;
  if (file == nullptr) {
    Core::debugPrint("%s mpDriverSM->fileCreate() FAILED\n", kCreate);
    return status;
  }
  Core::debugPrint("%s driver opened\n", kCreate);
  capture(*file, ClientFileType::generic, fileObject, administrator);
  // Marks the file as a slot of the driver block: close then returns it with fileClose and does
  // not delete it.
  file->mGeneric = 1;
  // Each successful create counts one here, and clientFileClose takes it back. The failing paths
  // return before the count, so they have nothing to undo.
  host.ioIncrement();
  fileObject.FsContext = file;
  return STATUS_SUCCESS;
}

// Kinds 2 to 5 and unknown names, on a KeFile of their own.
NTSTATUS createSeparate(ClientFileHost& host, FILE_OBJECT& fileObject, ClientFileType type, bool administrator) {
  // After a hardware failure the control file stays available, and so does the generic file, which
  // does not come through here.
  if (host.hasHardwareFailure() && type != ClientFileType::control) {
    Core::debugPrint("%s only control files allowed ( or generic device )\n", kCreate);
    return STATUS_INVALID_DEVICE_STATE;
  }
  // The nothrow form gives null on failure, which is turned into a status below.
  auto* file = new (std::nothrow) KeFile;
  if (file == nullptr) {
    Core::debugPrint("%s memoryAlloc(sizeof(KeFile)) returned NULL\n", kCreate);
    return STATUS_NO_MORE_FILES;
  }
  // The caller's rights are recorded before the host gets the file, so createStreamFile and
  // createControlSlot can already rely on them.
  capture(*file, type, fileObject, administrator);
  switch (type) {
    case ClientFileType::asioStream:
    case ClientFileType::singleInstanceStream: {
      const bool single = type == ClientFileType::singleInstanceStream;
      file->mpDeviceFile = host.createStreamFile(*file, single ? kSingleInstanceStreamType : kAsioStreamType);
      if (file->mpDeviceFile == nullptr) {
        // Leaves the switch for the shared failure exit, which deletes the file and answers
        // STATUS_NO_MORE_FILES. FsContext has not been set yet, so nothing points to the deleted
        // file.
        break;
      }
      if (single) {
        Core::debugPrint("Create IO(plugin) File\n");
      }
      host.ioIncrement();
      fileObject.FsContext = file;
      return STATUS_SUCCESS;
    }
    case ClientFileType::control:
      file->mpControlSlot = host.createControlSlot(*file);
      if (file->mpControlSlot == nullptr) {
        break;
      }
      host.ioIncrement();
      fileObject.FsContext = file;
      return STATUS_SUCCESS;
    case ClientFileType::firmwareUpdate:
      file->mFirmwareUpdate = 1;
      host.ioIncrement();
      fileObject.FsContext = file;
      return STATUS_SUCCESS;
    case ClientFileType::unknown:
    case ClientFileType::generic:
      Core::debugPrint("%s unknown file type\n", kCreate);
      delete file;
      return STATUS_INVALID_PARAMETER;
  }
  delete file;
  return STATUS_NO_MORE_FILES;
}

}  // namespace

NTSTATUS clientFileCreate(ClientFileHost& host, PIO_STACK_LOCATION stack) {
  host.checkNotMainThread(kCreate);
  if (host.isPoweredDown()) {
    Core::debugPrint("ALERT %s called while power down\n", kCreate);
    return STATUS_UNSUCCESSFUL;
  }
  FILE_OBJECT* fileObject = stack->FileObject;
  // This takes a null file object too and calls it unknown, so the state refusals below still come
  // before the one for a missing file.
  const ClientFileType type = getCreateFileType(fileObject);
  if (fileObject != nullptr) {
    // Cleared before the first refusal that follows, so a file object whose create fails never
    // carries a stale context.
    fileObject->FsContext = nullptr;
  }
  if (const NTSTATUS refusal = stateRefusal(host, type); !NT_SUCCESS(refusal)) {
    return refusal;
  }
  if (fileObject == nullptr) {
    Core::debugPrint("%s unknown file type\n", kCreate);
    return STATUS_INVALID_PARAMETER;
  }
  const bool administrator = callerIsAdministrator();
  if (needsAdministrator(type) && !administrator) {
    Core::debugPrint("%s file type %d refused: the caller of process %u is no administrator\n", kCreate,
                     static_cast<int>(type),
                     static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
    return STATUS_ACCESS_DENIED;
  }
  if (type == ClientFileType::generic) {
    if (VlDriverSM* block = host.driverBlock()) {
      // Views that an earlier file left mapped can only be removed in their own process, which is
      // the current one here, before a new generic file is made.
      block->unmapLeftViewsOfCurrentProcess();
    }
    return createGeneric(host, *fileObject, administrator);
  }
  return createSeparate(host, *fileObject, type, administrator);
}

NTSTATUS clientFileCleanup(ClientFileHost& host, PIO_STACK_LOCATION stack) {
  FILE_OBJECT* fileObject = stack->FileObject;
  auto* file = fileObject != nullptr ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
  // Only generic files have a user mapping to take down, so other kinds have nothing to do before
  // the close.
  if (file == nullptr || file->mGeneric == 0) {
    return STATUS_SUCCESS;
  }
  if (VlDriverSM* block = host.driverBlock()) {
    block->unmapLeftViewsOfCurrentProcess();
  }
  // Done at cleanup, when the last handle goes, because the close may come later and in another
  // process, where this user address means nothing.
  file->unmapUserView();
  return STATUS_SUCCESS;
}

NTSTATUS clientFileClose(ClientFileHost& host, PIO_STACK_LOCATION stack) {
  Core::TraceScope trace(1, "VLKernelDevice::onClose");
  host.checkNotMainThread("VLKernelDevice::onClose");
  FILE_OBJECT* fileObject = stack->FileObject;
  auto* file = fileObject != nullptr ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
  if (file == nullptr) {
    return STATUS_SUCCESS;
  }
  const bool device = host.hasDevice();
  // The host hears of the closing while the stream file, the control slot and the clients are
  // still in place.
  if (device) {
    host.onFileClosing(*file, fileObject);
  }
  // The device owns what these two pointers lead to. Without a device they are only dropped below
  // and not handed back.
  if (file->mpDeviceFile != nullptr && device) {
    host.deleteStreamFile(file->mpDeviceFile);
  }
  if (file->mpControlSlot != nullptr && device) {
    host.releaseControlSlot(file->mpControlSlot);
  }
  file->mpDeviceFile = nullptr;
  file->mpControlSlot = nullptr;
  // Must come before the file is freed or its slot is given back.
  file->closeClients();
  if (file->mGeneric != 0) {
    Core::debugPrint("Closing Generic File\n");
    // The slot's block, which may outlive the device's hold on it until this close.
    file->mpBlock->fileClose(file);
  } else {
    delete file;
  }
  host.ioDecrement();
  // The KeFile is gone by now, so a later look at FsContext has to find null.
  fileObject->FsContext = nullptr;
  return STATUS_SUCCESS;
}

// The close for a file whose device can no longer be used. There is no host to call, so nothing is
// released through it and the open count is not touched; the KeFile itself is still freed. A file
// with a context and one without get the same status.
NTSTATUS clientFileCloseDetached(PIO_STACK_LOCATION stack) {
  FILE_OBJECT* fileObject = stack->FileObject;
  auto* file = fileObject != nullptr ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
  if (file == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  // What pointed into the device went with it.
  file->mpDeviceFile = nullptr;
  file->mpControlSlot = nullptr;
  file->closeClients();
  if (file->mGeneric != 0) {
    file->mpBlock->fileClose(file);
  } else {
    delete file;
  }
  fileObject->FsContext = nullptr;
  return STATUS_NO_SUCH_DEVICE;
}

// Needs no host: the file can take down its own mapping, and this may be the last time that its
// process is current.
NTSTATUS clientFileCleanupDetached(PIO_STACK_LOCATION stack) {
  FILE_OBJECT* fileObject = stack->FileObject;
  auto* file = fileObject != nullptr ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
  if (file != nullptr && file->mGeneric != 0) {
    file->unmapUserView();
  }
  return STATUS_NO_SUCH_DEVICE;
}
