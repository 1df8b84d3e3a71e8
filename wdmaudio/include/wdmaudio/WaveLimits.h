// What the wave filter offers a device: channel counts, bit depths, configuration and rates, from the device rows.
#pragma once

#include <cstdint>

#include "records/HWDeviceInfo.h"

struct WaveLimits {
  static constexpr std::uint32_t kRateCount = 7;
  static constexpr std::uint32_t kRates[kRateCount] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

  std::uint32_t minChannels = 2;
  std::uint32_t maxChannels = 32;
  std::uint32_t minBits = 16;
  std::uint32_t maxBits = 32;
  std::uint32_t configuration = 0;
  bool rateEnabled[kRateCount] = {false, true, true, true, true, true, true};
  bool fixedStereo48k = false;   // a Spanholt device: 48000 Hz stereo only, the image not searched
  std::uint32_t renderMask = 0;  // bit (SubDeviceID - 1) set: that child's render pin gets no ranges
};

// The limits of the device the image describes.
WaveLimits waveLimitsFor(const HWDeviceInfo& image);
