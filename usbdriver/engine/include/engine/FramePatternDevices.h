// The devices whose frame pattern differs from the rule: two that take a short pattern period, and one whose
// input packets at 48000 and 96000 Hz must carry exactly the nominal frame count. Vendor and product ids are
// our own, as in the device table.
#pragma once

#include "devices/DeviceIdentity.h"
#include "devices/Vendor.h"
#include "platform/WinTypes.h"

namespace FramePatternDevices {

inline constexpr DeviceIdentity kShortPeriod[] = {
    {vendorId(Vendor::Assorted), 0x1F01, 0},
    {vendorId(Vendor::Assorted), 0x1F02, 0},
};

inline constexpr DeviceIdentity kExactCount = {vendorId(Vendor::Assorted), 0x1F03, 0};

constexpr bool hasShortPeriod(const DeviceIdentity& identity) {
  for (const DeviceIdentity& member : kShortPeriod) {
    if (identity.is(member.idVendor, member.idProduct)) {
      return true;
    }
  }
  return false;
}

constexpr bool needsExactCount(const DeviceIdentity& identity, ULONG rate) {
  return identity.is(kExactCount.idVendor, kExactCount.idProduct) && (rate == 48000 || rate == 96000);
}

}  // namespace FramePatternDevices
