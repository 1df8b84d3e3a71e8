// Stand-in until the streaming control lands: records that the first client asked for the stream.
#include "engine/VLDevice.h"
#include "vncore/Trace.h"

void VLDevice::startStreaming() {
  Core::debugPrint("VLDevice::startStreaming\n");
}
