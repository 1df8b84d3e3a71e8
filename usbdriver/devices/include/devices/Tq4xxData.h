// The TQ4XX device data: the front-panel state that the four DSP models report, and the channel-mode
// tests built on it.
#pragma once

#include <cstdint>

#include "devices/DeviceIdentity.h"
#include "records/ModeSettings.h"

struct Tq4xxData {
  std::uint8_t mSwitches = 0;        // bit 1 the open-panel button (0 while pressed), bits 3 and 4 the channel modes
  std::uint16_t mControlValue = 0;   // from controllers 0x66 and 0x67
  std::uint8_t swStartCplState = 0;  // open-panel state: 0 idle, 1 armed, 2 held

  // TQ472 or TQ481 with bit 3 of the switches set.
  bool isSixChannelOutMode(const DeviceIdentity& identity) const;
  // TQ472 or TQ481: bit 4 of the switches; TQ4900 or TQ4950: bit 6 of the stored TQ49K request index;
  // false for every other device.
  bool isStereoMixMode(const DeviceIdentity& identity, const ModeSettings& modeSettings) const;
};
