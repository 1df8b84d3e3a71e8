// The Studio family: five products of one vendor, which name their channels themselves and get latency constants
// of their own.
#pragma once

#include <cstdint>

#include "devices/DeviceIdentity.h"

namespace StudioFamily {

bool isMember(const DeviceIdentity& identity);

// For a device of the family's vendor: writes the name of channel (of count channels in its direction) into name
// (32 bytes) and returns true; the vendor's other products get an empty name. False for any other vendor, with name
// left as it was.
bool channelName(const DeviceIdentity& identity, int32_t channel, int32_t count, char* name);

}  // namespace StudioFamily
