// The channel map of the Spanholt devices: a route code per stream channel saying which device signal
// it carries, entries 0 to 7 for the inputs and 8 to 15 for the outputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/DeviceIdentity.h"
#include "platform/Layout.h"

// Which stream channels carry a signal: one byte per channel, 1 when enabled.
struct ChannelEnableFlags {
  static constexpr std::size_t kChannels = 16;

  std::uint8_t mInput[kChannels];
  std::uint8_t mOutput[kChannels];
};
LAYOUT_SIZE(ChannelEnableFlags, 32);

struct VostrelChannelMap {
  static constexpr std::size_t kRoutesPerDirection = 8;
  static constexpr std::size_t kFirstOutputRoute = kRoutesPerDirection;
  static constexpr std::uint32_t kUnused = 0xFF;

  std::uint32_t mRoutes[2 * kRoutesPerDirection];  // "InputMap_0".."InputMap_7", "OutputMap_0".."OutputMap_7"

  // Input routes 0 and 1 := 0xA0 and 0xA1, every other entry unused.
  void setDefaults();
  // Clears both flag arrays, then sets the flag of each route code; the wide table serves the one
  // Spanholt device that has it, the normal table every other device.
  void toEnableFlags(const DeviceIdentity& identity, ChannelEnableFlags& flags) const;
};
LAYOUT_SIZE(VostrelChannelMap, 64);
