// An input routing record: reorders and masks the channels of a block of interleaved samples in place,
// before the decoded input reaches the clients.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

struct ChannelRoute {
  static constexpr std::size_t kMaxChannels = 32;
  static constexpr std::uint32_t kPass = 0xFFFFFFFF;

  enum Mode : std::uint32_t {
    kOff = 0,
    kReorder = 1,
    kMask = 2,
    kReorderAndMask = 3,
  };

  std::uint32_t mMap[kMaxChannels];   // the source channel of each destination channel
  std::uint32_t mMask[kMaxChannels];  // AND mask per channel; kPass passes
  std::uint32_t mChannels;            // samples per frame
  std::uint32_t mFrames;              // frames in the buffer
  std::int32_t* mpData;               // interleaved 32-bit samples, changed in place
  std::uint32_t mMode;

  // Identity map, all masks pass; channels, frames, data and mode 0.
  void reset();
  // mMap[i] := i, all masks pass.
  void setIdentity();
  void clearMasks();
  // Applies the mode to each frame of the buffer; nothing without a buffer. At most 32 channels are
  // routed, and a map entry at or above the channel count leaves its destination channel unchanged.
  // Runs in the input delivery at up to DISPATCH_LEVEL; never allocates.
  void apply();
};
LAYOUT_SIZE(ChannelRoute, layout::byWidth(272, 280));
