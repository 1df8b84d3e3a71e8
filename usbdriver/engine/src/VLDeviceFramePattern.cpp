// The device's frame pattern: built for the stream's rate and formats, and its lock clearing the recovery counts.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::initFramePattern(ULONG rate, ULONG inBytesPerSample, ULONG inWireChannels, ULONG outBytesPerSample,
                                ULONG outWireChannels) {
  mFramePattern.init(rate, inBytesPerSample, inWireChannels, outBytesPerSample, outWireChannels, isHighSpeed(),
                     identity());
  applyFramePatternSpan();
}

void VLDevice::onFramepatternLocked() {
  Core::debugPrint("VLDevice::onFramepatternLocked\n");
  mStream.clearStartLoopCount();
  mStream.clearStreamBreakCount();
}
