/*
 * Recognises the family by vendor and product, and builds left and right channel names for it.
 * Channels are numbered from 0 and named in pairs, with those at or above count named as virtual
 * ones.
 */
#include "StudioFamily.h"

#include <cstdio>

#include "devices/Vendor.h"

namespace StudioFamily {
namespace {

constexpr Vendor kVendor = Vendor::OtherX30;
constexpr uint16_t kProducts[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005};
constexpr size_t kNameBytes = 32;

}  // namespace

bool isMember(const DeviceIdentity& identity) {
  for (const uint16_t product : kProducts) {
    if (identity.is(vendorId(kVendor), product)) {
      return true;
    }
  }
  return false;
}

bool channelName(const DeviceIdentity& identity, int32_t channel, int32_t count, char* name) {
  if (identity.idVendor != vendorId(kVendor)) {
    return false;
  }
  // An empty name with true is a final answer, so the caller does not go on to names of its own.
  name[0] = 0;
  if (!isMember(identity)) {
    return true;
  }
  // With a count of 4, channel 3 becomes "Studio 2R" and channel 4 becomes "Virtual Audio 1L";
  // with a count of 2, channel 1 is just "Studio R".
  const char side = channel % 2 == 0 ? 'L' : 'R';
  if (channel >= count) {
    snprintf(name, kNameBytes, "Virtual Audio %d%c", (channel - count) / 2 + 1, side);
  } else if (count > 2) {
    snprintf(name, kNameBytes, "Studio %d%c", channel / 2 + 1, side);
  } else {
    snprintf(name, kNameBytes, "Studio %c", side);
  }
  return true;
}

}  // namespace StudioFamily
