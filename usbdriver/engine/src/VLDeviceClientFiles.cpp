// The device's client files and control slots, and the notifications that reach them.
#include <new>

#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/KeFile.h"
#include "frame/VlDriverSM.h"
#include "vncore/Trace.h"

// Returns null for a kind outside kAsio to kAudioChild, for a second single-instance file, and
// when memory or a place in mpOpenFiles is lacking. The ASIO count and mpSingleInstanceFile change
// only once the file is in the list, so a refused file leaves both as they were.
VLDeviceFile* VLDevice::createFile(KeFile* keFile, ULONG kind, ULONG subDeviceId) {
  if (kind < VLDeviceFile::kAsio || kind > VLDeviceFile::kAudioChild) {
    Core::debugPrint("VLDevice::createFile unknown stream type %u\n", static_cast<unsigned>(kind));
    return nullptr;
  }
  if (kind == VLDeviceFile::kSingleInstance && mpSingleInstanceFile != nullptr) {
    Core::debugPrint("VLDevice::createFile single Instance file already created\n");
    return nullptr;
  }
  auto* file = new (std::nothrow) VLDeviceFile(this, keFile, kind, subDeviceId);
  if (identity().is(DeviceKeys::X17)) {
    selectStreamingAlternateSettings();
  }
  if (file == nullptr) {
    return nullptr;
  }
  // A file outside the list could be used by no request and freed by no close: refused instead.
  if (mpOpenFiles == nullptr || !mpOpenFiles->add(file)) {
    Core::debugPrint("VLDevice::createFile client list full\n");
    file->destroyAndDelete(1);
    return nullptr;
  }
  if (kind == VLDeviceFile::kAsio) {
    ++mAsioFileCount;
  } else if (kind == VLDeviceFile::kSingleInstance) {
    Core::debugPrint("VLDevice::createFile assign single Instance file\n");
    mpSingleInstanceFile = file;
  }
  return file;
}

void VLDevice::deleteFile(VLDeviceFile* file) {
  // Membership is tested before the file is dereferenced: a pointer that is not in mpOpenFiles is
  // ignored.
  if (file == nullptr || !isClientFile(file)) {
    return;
  }
  if (mpMasterFile == file) {
    mpMasterFile = nullptr;
  }
  releaseExclusiveInput(file);
  // Both answers are taken here because removeAndDelete frees the file, which may not be read
  // after it.
  const bool asio = file->kind() == VLDeviceFile::kAsio;
  const bool singleInstance = file == mpSingleInstanceFile;
  // The file leaves its stream and the attached list before it is freed: real-time passes walk
  // that list, and the remove waits for them.
  file->detachStream();
  removeFile(file);
  mpOpenFiles->removeAndDelete(file);
  if (singleInstance) {
    mpSingleInstanceFile = nullptr;
    Core::debugPrint("VLDevice::deleteFile release single Instance file\n");
  }
  if (asio) {
    --mAsioFileCount;
  }
  // Only the close of the last client file brings the idle alternate settings back; with two files
  // open, the first close leaves them alone.
  if (mpOpenFiles != nullptr && mpOpenFiles->count() == 0) {
    selectIdleAlternateSettings();
  }
}

void VLDevice::deviceUnplugged() {
  mAsyncPort.term();
  // Streaming stops before the first onDeviceGone call, and also when there is no file list.
  stopStreaming(1, "VLDevice::deviceUnplugged");
  if (mpOpenFiles == nullptr) {
    return;
  }
  // Releasing a block unmaps it: done outside the list's lock.
  const ObjectList::Snapshot files(*mpOpenFiles);
  for (LONG index = 0; index < files.count(); ++index) {
    static_cast<VLDeviceFile*>(files.at(index))->onDeviceGone();
  }
}

bool VLDevice::isClientFile(const VLDeviceFile* file) const {
  return mpOpenFiles != nullptr && mpOpenFiles->contains(file);
}

ULONG VLDevice::countClients() const {
  return mpOpenFiles != nullptr ? static_cast<ULONG>(mpOpenFiles->count()) : 0;
}

// The file itself is not counted: with three files of one process open, asking for one of them
// gives 2.
ULONG VLDevice::countOtherClientsWithPid(const VLDeviceFile* file) const {
  if (file == nullptr || mpOpenFiles == nullptr) {
    return 0;
  }
  ULONG count = 0;
  ObjectList::Reader files(*mpOpenFiles);
  for (LONG index = 0; index < files.count(); ++index) {
    const auto* other = static_cast<const VLDeviceFile*>(files.at(index));
    if (other != file && other->processId() == file->processId()) {
      ++count;
    }
  }
  return count;
}

// The record is filled before it is put in a slot, so stcNotify cannot meet a half-filled one, and
// the allocation stays outside the spin lock. Null means no memory or no free slot.
ControlFileRecord* VLDevice::createControlSlot(KeFile* keFile) {
  auto* record = new (std::nothrow) ControlFileRecord;
  if (record == nullptr) {
    return nullptr;
  }
  record->mReserved = 0;
  record->mpKeFile = keFile;
  bool taken = false;
  KIRQL oldIrql;
  KeAcquireSpinLock(&mControlFilesLock, &oldIrql);
  for (ControlFileRecord*& slot : mControlFiles) {
    if (slot == nullptr) {
      slot = record;
      taken = true;
      break;
    }
  }
  KeReleaseSpinLock(&mControlFilesLock, oldIrql);
  if (!taken) {
    delete record;
    return nullptr;
  }
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->ioIncrement();
  }
  return record;
}

// The slot is emptied under the lock and the record deleted after it, so a running stcNotify pass
// is done with the record before it goes. A record found in no slot is neither deleted nor counted
// down.
void VLDevice::releaseControlSlot(ControlFileRecord* record) {
  if (record == nullptr) {
    return;
  }
  bool found = false;
  KIRQL oldIrql;
  KeAcquireSpinLock(&mControlFilesLock, &oldIrql);
  for (ControlFileRecord*& slot : mControlFiles) {
    if (slot == record) {
      slot = nullptr;
      found = true;
      break;
    }
  }
  KeReleaseSpinLock(&mControlFilesLock, oldIrql);
  if (!found) {
    return;
  }
  delete record;
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->ioDecrement();
  }
}

void VLDevice::stcNotify(ULONG code, ULONG value) {
  Core::debugPrint("VLDevice::stcNotify what:%d value:%d\n", static_cast<int>(code), static_cast<int>(value));
  // Without mpDriverSM the control files are not notified either.
  if (mpDriverSM == nullptr) {
    Core::debugPrint("...!mpDriverSM\n");
    return;
  }
  mpDriverSM->notifyAll(code, value);
  KIRQL oldIrql;
  // Holding the lock keeps each record alive during its call. notify therefore runs at
  // DISPATCH_LEVEL: it must not wait, nor create or release a control slot, because a spin lock
  // cannot be taken twice by its holder.
  KeAcquireSpinLock(&mControlFilesLock, &oldIrql);
  for (ControlFileRecord* record : mControlFiles) {
    if (record != nullptr && record->mpKeFile != nullptr) {
      Core::debugPrint("mControlFiles[i]->mpKeFile->stcNotify(what,value);\n");
      record->mpKeFile->notify(code, value);
    }
  }
  KeReleaseSpinLock(&mControlFilesLock, oldIrql);
}
