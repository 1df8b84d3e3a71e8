// The start routines of the bulk and interrupt modes and the bulk service routine. Their transfers are not built
// yet: a start only marks the stream started, and a bulk service pass does nothing.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::bulkAudioRun(ULONG) {
  setStreamingStarted(1, "VLDevice::bulkAudioRun");
}

void VLDevice::interruptAudioRun(ULONG) {
  Core::debugPrint("VLDevice::interruptAudioRun\n");
  setStreamingStarted(1, "VLDevice::interruptAudioRun");
}

void VLDevice::rtsServiceBulkOutBulkIn(VLDevice*) {}

