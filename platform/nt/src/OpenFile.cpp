/*
 * Carries a file on a device from its create request to its close request. open sends the create,
 * handles and references are then counted apart, and the last of each sends cleanup or close to
 * the target device. FileHandle ties one of each count to the lifetime of a handle's object.
 */
#include "OpenFile.h"

#include "SystemRequest.h"
#include "machine/Process.h"
#include "machine/Wait.h"
#include "nt/FileAccess.h"
#include "nt/IrpFunctions.h"
#include "nt/ObjectManager.h"

namespace nt::detail {

OpenFile::OpenFile(PDEVICE_OBJECT namedDevice, PDEVICE_OBJECT target, std::u16string_view name)
    : mName(name), mTarget(target) {
  mFileObject.Type = IO_TYPE_FILE;
  mFileObject.Size = static_cast<CSHORT>(sizeof(FILE_OBJECT));
  mFileObject.DeviceObject = namedDevice;
  // FileName points into mName and so stays valid as long as the file. Lengths are in bytes: five
  // characters give 10.
  mFileObject.FileName.Buffer = mName.empty() ? nullptr : mName.data();
  mFileObject.FileName.Length = static_cast<USHORT>(mName.size() * sizeof(char16_t));
  mFileObject.FileName.MaximumLength = mFileObject.FileName.Length;
  mFileObject.Process = &machine::Process::current();
}

OpenFile::~OpenFile() {
  ObDereferenceObject(mTarget);
  ObDereferenceObject(mFileObject.DeviceObject);
}

NTSTATUS OpenFile::open(PDEVICE_OBJECT namedDevice, PDEVICE_OBJECT target, std::u16string_view name,
                        ACCESS_MASK grantedAccess, OpenFile** file) {
  auto* opened = new OpenFile(namedDevice, target, name);
  opened->mFileObject.ReadAccess = (grantedAccess & FILE_READ_DATA) != 0 ? TRUE : FALSE;
  opened->mFileObject.WriteAccess = (grantedAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0 ? TRUE : FALSE;
  SystemRequest create(target, &opened->mFileObject, IRP_MJ_CREATE, UserMode);
  const NTSTATUS status = create.irp() != nullptr ? create.send().Status : STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(status)) {
    // Deleted directly, since a file whose create failed gets no cleanup or close.
    delete opened;
    return status;
  }
  *file = opened;
  return STATUS_SUCCESS;
}

void OpenFile::reference() {
  mReferences.fetch_add(1);
}

void OpenFile::dereference() {
  if (mReferences.fetch_sub(1) == 1) {
    // The close request uses mFileObject, so it must finish before the delete.
    sendFileRequest(IRP_MJ_CLOSE, KernelMode);
    delete this;
  }
}

void OpenFile::addHandle() {
  mHandles.fetch_add(1);
}

void OpenFile::removeHandle() {
  if (mHandles.fetch_sub(1) == 1) {
    sendFileRequest(IRP_MJ_CLEANUP, UserMode);
  }
}

void OpenFile::sendFileRequest(UCHAR majorFunction, KPROCESSOR_MODE mode) {
  // Without an IRP the request is tried again after a yield, so cleanup and close are not lost.
  for (;;) {
    SystemRequest request(mTarget, &mFileObject, majorFunction, mode);
    if (request.irp() != nullptr) {
      request.send();
      return;
    }
    machine::yield();
  }
}

FileHandle::FileHandle(OpenFile& file) : mFile(file) {
  mFile.addHandle();
  mFile.reference();
}

FileHandle::~FileHandle() {
  // Cleanup must precede close, and the dereference may delete the file.
  mFile.removeHandle();
  mFile.dereference();
}

}  // namespace nt::detail
