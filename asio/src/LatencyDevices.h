// The devices that the latency model's rules single out by identity, beside the family lists.
#pragma once

#include <cstdint>

#include "devices/DeviceIdentity.h"

namespace LatencyDevices {

// The four Zelm 192 members with their own base constants (one of them only above firmware 0x010005FF).
bool hasOwnZelm192Constant(const DeviceIdentity& identity, uint32_t firmwareVersion);
// The five products of the Studio family and one further device: lowered constants, a larger offset.
bool isStudioLatencyDevice(const DeviceIdentity& identity);
// The Spanholt 2 per-model constant: 168, 201, 205, 232, 201, 201 for its six listed products, else 166.
uint32_t spanholt2Constant(const DeviceIdentity& identity);

}  // namespace LatencyDevices
