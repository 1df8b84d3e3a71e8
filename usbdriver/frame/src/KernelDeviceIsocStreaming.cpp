// The kernel device's part of isochronous streaming: the bus frame, the submission of request blocks with
// their completion routines, and the work that runs when the requests of a stopped stream have all come back.
#include "engine/IsocStreamState.h"
#include "engine/VLDevice.h"
#include "engine/VLIsocRB.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/VLKernelDevice.h"
#include "vncore/Trace.h"

namespace {

// At DISPATCH_LEVEL. The block stays with its IRP: the request never goes back to the I/O manager.
template <IsocRoutine routine>
NTSTATUS isocCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* block = static_cast<VLIsocRB*>(context);
  VLKernelDevice* owner = block->owner();
  VLDevice* device = owner != nullptr ? owner->device() : nullptr;
  if (device != nullptr) {
    device->onIsocComplete(routine, *block, irp);
  } else {
    block->unuse();
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

PIO_COMPLETION_ROUTINE completionOf(IsocRoutine routine) {
  switch (routine) {
    case IsocRoutine::readRegular:
      return isocCompletion<IsocRoutine::readRegular>;
    case IsocRoutine::readHeadered:
      return isocCompletion<IsocRoutine::readHeadered>;
    case IsocRoutine::feedback:
      return isocCompletion<IsocRoutine::feedback>;
    case IsocRoutine::keepAlive:
      return isocCompletion<IsocRoutine::keepAlive>;
    case IsocRoutine::writeCallback:
      return isocCompletion<IsocRoutine::writeCallback>;
    case IsocRoutine::writePure:
      return isocCompletion<IsocRoutine::writePure>;
  }
  return nullptr;
}

}  // namespace

ULONG KernelDeviceLinkAdapter::currentFrame() {
  return mOwner.getCurrentFrame();
}

bool KernelDeviceLinkAdapter::submitIsoc(VLIsocRB& block, IsocRoutine routine, volatile LONG* outstanding) {
  return block.send(mOwner.lowerDriver(), &mOwner, completionOf(routine), outstanding);
}

// A code already pending is replaced: both are logged, the new one once it is stored.
void KernelDeviceLinkAdapter::registerStreamingDoneWork(ULONG code, const char* origin) {
  const bool replaced = mOwner.mStreamingDoneCode != 0;
  if (replaced) {
    Core::debugPrint(
        "ERROR: VLKernelDevice::registerStreamingDoneWork already contains mStreamingDoneCode:%d from :s\n",
        static_cast<int>(mOwner.mStreamingDoneCode));
  }
  mOwner.mStreamingDoneCode = code;
  mOwner.mpszStreamingDoneOrigin = origin != nullptr ? origin : "";
  if (replaced) {
    Core::debugPrint("....new is mStreamingDoneCode:%d from :s\n", static_cast<int>(mOwner.mStreamingDoneCode));
  }
}

void KernelDeviceLinkAdapter::onStreamingDone() {
  const ULONG code = mOwner.mStreamingDoneCode;
  if (code == 0) {
    Core::debugPrint("VLKernelDevice::onStreamingDone\n");
    return;
  }
  const char* origin = mOwner.mpszStreamingDoneOrigin != nullptr ? mOwner.mpszStreamingDoneOrigin : "";
  Core::debugPrint("VLKernelDevice::onStreamingDone mStreamingDoneCode:%d from :%s\n", static_cast<int>(code), origin);
  if (code == kStreamingDoneRestart) {
    mOwner.mWorkThread.queueCmd(kWorkRestartStream, origin);
  }
}
