// The device's mode settings: bytes 24 to 51 of the device settings, which clients read as part of the
// status block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

struct ModeSettings {
  // The TQ49K request pair: value and index of the TQ4900 and TQ4950 mode request; bit 6 of the index
  // selects stereo mix.
  static constexpr std::uint16_t kTq49kDefault = 12;
  static constexpr std::uint16_t kTq49kStereoMixBit = 0x40;

  std::uint32_t mReserved = 0;
  std::uint32_t mForcedRate = 0;  // rate of the locked digital input, 0 when none
  std::uint32_t mUsb1Mode = 0;
  std::uint32_t mDigitalOutMode = 0;
  std::uint32_t mDigitalOutSelector = 0;
  std::uint16_t mTq49kWValue = kTq49kDefault;  // "TQ49K_WVALUE"
  std::uint16_t mTq49kWIndex = kTq49kDefault;  // "TQ49K_WINDEX"
  std::uint32_t mClockSource = 0;

  // Both words of the TQ49K request pair := 12.
  void resetTq49kRequest();
  // Stores v, and 0 when v is above 1.
  void setClockSource(std::uint32_t v);
  // USB1Mode and DigitalOutMode above 1 become 0; without clock selection ClockSource and USB1Mode are 0.
  void validate(bool clockSelectionRuledOut);
};
LAYOUT_SIZE(ModeSettings, 28);
LAYOUT_OFFSET(ModeSettings, mForcedRate, 4);
LAYOUT_OFFSET(ModeSettings, mUsb1Mode, 8);
LAYOUT_OFFSET(ModeSettings, mDigitalOutMode, 12);
LAYOUT_OFFSET(ModeSettings, mDigitalOutSelector, 16);
LAYOUT_OFFSET(ModeSettings, mTq49kWValue, 20);
LAYOUT_OFFSET(ModeSettings, mTq49kWIndex, 22);
LAYOUT_OFFSET(ModeSettings, mClockSource, 24);
