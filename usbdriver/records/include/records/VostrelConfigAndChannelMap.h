// VostrelConfigAndChannelMap: a stream format and the channel map together, 21 little-endian 32-bit words at
// the start of a property request's payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

struct VostrelConfigAndChannelMap {
  static constexpr std::size_t kRoutes = 16;  // 8 input route codes, then 8 output route codes

  std::uint32_t mSampleRate;
  std::uint32_t mInChannels;
  std::uint32_t mInResolution;
  std::uint32_t mOutChannels;
  std::uint32_t mOutResolution;
  std::uint32_t mRoutes[kRoutes];
};
LAYOUT_SIZE(VostrelConfigAndChannelMap, 84);
LAYOUT_OFFSET(VostrelConfigAndChannelMap, mRoutes, 20);
