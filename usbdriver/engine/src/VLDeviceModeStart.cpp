// The start routine of the interrupt mode. Its transfers are not built yet: a start only marks the stream
// started.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::interruptAudioRun(ULONG) {
  Core::debugPrint("VLDevice::interruptAudioRun\n");
  setStreamingStarted(1, "VLDevice::interruptAudioRun");
}
