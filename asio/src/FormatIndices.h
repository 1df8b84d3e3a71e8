// The stream rates and resolutions that the driver's format tables are indexed by, and the table itself.
#pragma once

#include <cstdint>

inline constexpr uint32_t kFormatRates[7] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr uint32_t kFormatResolutions[4] = {16, 20, 24, 32};

// The rate at an index; an unknown index gives 44100.
constexpr uint32_t rateFromIndex(uint32_t index) {
  return index < 7 ? kFormatRates[index] : 44100;
}

// The index of a rate; an unknown rate gives 1 (44100).
constexpr uint32_t indexFromRate(uint32_t rate) {
  for (uint32_t i = 0; i < 7; ++i) {
    if (kFormatRates[i] == rate) {
      return i;
    }
  }
  return 1;
}

// Which stream formats a device offers, per configuration (at most 4): one byte per rate index, resolution index
// and channel count - 1, 1 when available.
struct FormatTable {
  static constexpr uint32_t kMaxConfigurations = 4;
  static constexpr uint32_t kMaxChannels = 32;

  struct Configuration {
    uint8_t output[7][4][kMaxChannels];
    uint8_t input[7][4][kMaxChannels];
  };

  uint32_t configurationCount;
  Configuration configurations[kMaxConfigurations];
};
