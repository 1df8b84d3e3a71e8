// One combination of rate, channel counts and resolutions that a device family declares valid; clients read
// the table entry by entry.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct ChannelConfiguration {
  std::uint32_t mRate;
  std::uint32_t mInChannels;
  std::uint32_t mInResolution;  // 16 for a direction without channels
  std::uint32_t mOutChannels;
  std::uint32_t mOutResolution;
};
LAYOUT_SIZE(ChannelConfiguration, 20);
LAYOUT_OFFSET(ChannelConfiguration, mInResolution, 8);
LAYOUT_OFFSET(ChannelConfiguration, mOutResolution, 16);
