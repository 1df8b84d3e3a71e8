// The start routines of the streaming modes and the bulk service routine. Their transfers are not built yet: a
// start only marks the stream started, and a bulk service pass does nothing.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::isocAudioRun(ULONG, bool outputOnly) {
  Core::debugPrint("VLDevice::isocAudioRun outputOnly:%d\n", outputOnly ? 1 : 0);
  setStreamingStarted(1, "VLDevice::isocAudioRun");
}

void VLDevice::bulkAudioRun(ULONG) {
  setStreamingStarted(1, "VLDevice::bulkAudioRun");
}

void VLDevice::interruptAudioRun(ULONG) {
  Core::debugPrint("VLDevice::interruptAudioRun\n");
  setStreamingStarted(1, "VLDevice::interruptAudioRun");
}

void VLDevice::rtsServiceBulkOutBulkIn(VLDevice*) {}

void VLDevice::zvStreamingStarted() {}
