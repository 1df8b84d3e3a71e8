/*
 * Rewrites a buffer of interleaved 32-bit samples in place, moving channels, masking their bits or
 * both, as the mode selects. The buffer, its size and the mode are state of the route, and after a
 * reset applying it does nothing until they are set.
 */
#include "devices/ChannelRoute.h"

#include <algorithm>
#include <iterator>

namespace {

// Reorders the first channels of one frame, each destination from its mapped source; with masked the
// source's mask is applied. A source at or above channels leaves the destination as it was.
void reorderFrame(const ChannelRoute& route, std::int32_t* frame, std::uint32_t channels, bool masked) {
  // Collected apart from the frame because a source may already be overwritten: with map {1, 0},
  // {10, 20} becomes {20, 10}, where writing in place would give {20, 20}.
  std::int32_t routed[ChannelRoute::kMaxChannels];
  for (std::uint32_t i = 0; i < channels; ++i) {
    const std::uint32_t source = route.mMap[i];
    if (source >= channels) {
      routed[i] = frame[i];
      continue;
    }
    // The mask belongs to the source channel and moves with its sample; kMask alone uses the
    // channel's own index.
    const std::uint32_t mask = masked ? route.mMask[source] : ChannelRoute::kPass;
    routed[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame[source]) & mask);
  }
  std::copy(routed, routed + channels, frame);
}

void maskFrame(const ChannelRoute& route, std::int32_t* frame, std::uint32_t channels) {
  for (std::uint32_t i = 0; i < channels; ++i) {
    frame[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame[i]) & route.mMask[i]);
  }
}

}  // namespace

void ChannelRoute::reset() {
  setIdentity();
  mChannels = 0;
  mFrames = 0;
  mpData = nullptr;
  mMode = kOff;
}

void ChannelRoute::setIdentity() {
  for (std::uint32_t i = 0; i < kMaxChannels; ++i) {
    mMap[i] = i;
  }
  clearMasks();
}

void ChannelRoute::clearMasks() {
  std::fill(std::begin(mMask), std::end(mMask), kPass);
}

void ChannelRoute::apply() {
  if (mpData == nullptr || mChannels == 0) {
    return;
  }
  if (mMode != kReorder && mMode != kMask && mMode != kReorderAndMask) {
    return;
  }
  // Channels above kMaxChannels pass unchanged, but the step between frames stays the full
  // mChannels.
  const std::uint32_t routed = std::min<std::uint32_t>(mChannels, kMaxChannels);
  std::int32_t* frame = mpData;
  for (std::uint32_t f = 0; f < mFrames; ++f, frame += mChannels) {
    if (mMode == kMask) {
      maskFrame(*this, frame, routed);
    } else {
      reorderFrame(*this, frame, routed, mMode == kReorderAndMask);
    }
  }
}
