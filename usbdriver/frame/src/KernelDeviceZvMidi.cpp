// The MIDI client's output to the ZV unit's vendor MIDI pipes. The unit's output FIFOs come with its vendor
// pipes; until the device model has them, nothing is taken and no space is offered.
#include "frame/VLKernelDevice.h"

std::uint32_t VLKernelDevice::queueZvMidiOutput(std::uint32_t, const void*, std::uint32_t) {
  return 0;
}

std::uint32_t VLKernelDevice::zvMidiOutputSpace(std::uint32_t) {
  return 0;
}
