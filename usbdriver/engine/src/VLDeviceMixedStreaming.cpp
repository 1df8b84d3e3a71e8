// The mixed modes, isochronous input with bulk output and isochronous output with bulk input: the isochronous
// side runs in its completion routines, the bulk side on the real-time thread, woken by the bulk completions,
// which fills or decodes its slots and sends the next transfers.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::mixedAudioRun(ULONG token) {
  // The service routine first: a bulk completion that comes before the start returns finds it in place.
  mThreadBank.setRtsFunc(rtsServiceMixedBulk);
  bulkAudioRun(token);
  isocAudioRun(token, false);
}

// Under the input lock, which the isochronous input completions take too: both attach waiting files, and the
// bulk input shares their staging buffer.
void VLDevice::rtsServiceMixedBulk(VLDevice* device) {
  if (device == nullptr) {
    return;
  }
  IsocKindLock lock(device->mIsocState, IsocKind::input);
  if (!device->rtsPrepareService(true)) {
    return;
  }
  if (device->mPipes.pipe(StreamPipe::bulkOut) != nullptr) {
    device->rtsProcessBulkOut();
  }
  if (device->mPipes.pipe(StreamPipe::bulkIn) != nullptr && device->rtsProcessBulkIn() != 0) {
    device->rtsUpdateStreamingParams();
  }
}
