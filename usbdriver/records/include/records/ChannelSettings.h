// The stream format of a device: rate, channel counts, configuration and resolutions, as clients set it
// and as the settings store keeps it.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct ChannelSettings {
  std::uint32_t mSampleRate;
  std::uint32_t mInChannels;
  std::uint32_t mOutChannels;
  std::uint32_t mConfiguration;
  std::uint32_t mInResolution;   // bits
  std::uint32_t mOutResolution;  // bits

  // 44100 Hz, 2 in, 2 out, configuration 0, 24-bit in and out.
  void setDefaults();
  std::uint32_t getInResolution() const { return mInResolution; }
  std::uint32_t getOutResolution() const { return mOutResolution; }
  // Stores the input resolution; logs "resolution == 24" when given 24.
  void setInResolution(std::uint32_t bits);
  void setOutResolution(std::uint32_t bits) { mOutResolution = bits; }
};
LAYOUT_SIZE(ChannelSettings, 24);
LAYOUT_OFFSET(ChannelSettings, mConfiguration, 12);
LAYOUT_OFFSET(ChannelSettings, mInResolution, 16);
LAYOUT_OFFSET(ChannelSettings, mOutResolution, 20);
