// A handle on one row of the device table (DeviceTable.h), named by a device key, a device label or a
// list-only name (DeviceNames.h).
#pragma once

#include <cstdint>

struct KnownDevice {
  std::uint16_t index;

  friend constexpr bool operator==(KnownDevice, KnownDevice) = default;
};
