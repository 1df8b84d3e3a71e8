// The attached-client list: files enter it with an attach record, are attached at a period boundary and signalled
// every period. Real-time passes walk it inside an ObjectList::Reader, so a remove (and the deletion after it)
// waits until no pass reads the list.
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/VlDriverSM.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

void VLDevice::attachFile(VLDeviceFile* file) {
  if (file == nullptr) {
    return;
  }
  // A file that attaches again keeps its place. The mark comes after the add: a pass that clears it meanwhile then
  // finds the file in the list, or the mark stays for the next pass.
  const bool added = !mAttachedClients.contains(file) && mAttachedClients.add(file);
  mbAttachPending = 1;
  if (added && InterlockedIncrement(&mAttachedClientCount) == 1) {
    startStreaming();
  }
}

void VLDevice::removeFile(VLDeviceFile* file) {
  if (mAttachedClients.remove(file) != nullptr) {
    InterlockedDecrement(&mAttachedClientCount);
  }
}

void VLDevice::detachOtherFiles(VLDeviceFile* keep) {
  const ObjectList::Snapshot files(mAttachedClients);
  for (LONG index = 0; index < files.count(); ++index) {
    auto* file = static_cast<VLDeviceFile*>(files.at(index));
    if (file != keep) {
      file->detachStream();
    }
  }
}

void VLDevice::resynchronizeAttachedFiles() {
  const ObjectList::Snapshot files(mAttachedClients);
  for (LONG index = 0; index < files.count(); ++index) {
    static_cast<VLDeviceFile*>(files.at(index))->setSynchronized();
  }
  if (files.count() != 0) {
    mbAttachPending = 1;
  }
}

void VLDevice::rtsAttachPendingFiles() {
  if (mbAttachPending == 0 || mpDriverSM == nullptr) {
    return;
  }
  mbAttachPending = 0;
  const auto position = static_cast<LONG>(mpDriverSM->inputRing().getWritePosition());
  ObjectList::Reader files(mAttachedClients);
  for (LONG index = files.count() - 1; index >= 0; --index) {
    auto* file = static_cast<VLDeviceFile*>(files.at(index));
    if (file->isFileReady() != 0) {
      continue;
    }
    if (file->rtsAttach(position)) {
      Core::debugPrint("Found File to attach\n");
    } else {
      mbAttachPending = 1;
    }
  }
}

void VLDevice::rtsSignalReadyFiles(const AudioSMView& inputRing) {
  ObjectList::Reader files(mAttachedClients);
  for (LONG index = 0; index < files.count(); ++index) {
    auto* file = static_cast<VLDeviceFile*>(files.at(index));
    if (file->isFileReady() != 0) {
      file->triggerSync(inputRing);
    }
  }
}
