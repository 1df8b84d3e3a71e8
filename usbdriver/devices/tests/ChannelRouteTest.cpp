/*
 * Checks how a channel route rewrites an interleaved block of samples in place. Each test numbers
 * the samples so that a value tells its frame and channel, sets map entries, masks and a mode on
 * the route, calls apply and compares the whole block. The fixture resets the route before each
 * test, but within a test the map and masks carry over from one apply to the next.
 */
#include "devices/ChannelRoute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A block of frames whose sample at (frame, channel) is 100 * frame + channel + 1.
std::vector<std::int32_t> numberedBlock(std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int32_t> block(frames * channels);
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      block[f * channels + c] = static_cast<std::int32_t>(100 * f + c + 1);
    }
  }
  return block;
}

// Numbers the block again in place, so that a route keeps pointing at it.
void refill(std::vector<std::int32_t>& block, std::uint32_t frames, std::uint32_t channels) {
  const std::vector<std::int32_t> numbered = numberedBlock(frames, channels);
  std::copy(numbered.begin(), numbered.end(), block.begin());
}

class ChannelRouteTest : public testing::Test {
 protected:
  void SetUp() override { route.reset(); }

  // The route keeps a bare pointer into the vector, so the block must outlive each apply and must
  // not reallocate. The map and masks are left as they are.
  void useBlock(std::vector<std::int32_t>& block, std::uint32_t frames, std::uint32_t channels, std::uint32_t mode) {
    route.mpData = block.data();
    route.mFrames = frames;
    route.mChannels = channels;
    route.mMode = mode;
  }

  ChannelRoute route;
};

TEST_F(ChannelRouteTest, ResetGivesTheIdentityMapAndOpenMasks) {
  for (std::uint32_t i = 0; i < ChannelRoute::kMaxChannels; ++i) {
    EXPECT_EQ(route.mMap[i], i);
    EXPECT_EQ(route.mMask[i], ChannelRoute::kPass);
  }
  EXPECT_EQ(route.mChannels, 0u);
  EXPECT_EQ(route.mFrames, 0u);
  EXPECT_EQ(route.mpData, nullptr);
  EXPECT_EQ(route.mMode, ChannelRoute::kOff);
}

TEST_F(ChannelRouteTest, ReorderAndMaskCopiesTheSourceChannelWithItsMask) {
  std::vector<std::int32_t> block = numberedBlock(3, 4);
  useBlock(block, 3, 4, ChannelRoute::kReorderAndMask);
  // Channel 0 now takes its samples from channel 1, so frame 1 begins 102, 102 while the other
  // channels keep their own values.
  route.mMap[0] = 1;
  route.apply();
  EXPECT_EQ(block, (std::vector<std::int32_t>{2, 2, 3, 4, 102, 102, 103, 104, 202, 202, 203, 204}));

  refill(block, 3, 4);
  // The map still sends channel 1 to channels 0 and 1. Clearing the mask of channel 1 therefore
  // silences both, although mMask[0] stays open.
  route.mMask[1] = 0;
  route.apply();
  EXPECT_EQ(block, (std::vector<std::int32_t>{0, 0, 3, 4, 0, 0, 103, 104, 0, 0, 203, 204}))
      << "the source channel's mask applies to both of its destinations";
}

TEST_F(ChannelRouteTest, ReorderIgnoresTheMasksAndMaskIndexesTheDestination) {
  std::vector<std::int32_t> block = numberedBlock(2, 3);
  useBlock(block, 2, 3, ChannelRoute::kReorder);
  // Swapping channels 0 and 2 shows that the sources are taken before they are overwritten: 1, 2,
  // 3 becomes 3, 2, 1 and not 3, 2, 3.
  route.mMap[0] = 2;
  route.mMap[2] = 0;
  // Must have no effect in kReorder, where the sample 3 still arrives; in the kMask step below the
  // same entry clears channel 2.
  route.mMask[2] = 0;
  route.apply();
  EXPECT_EQ(block, (std::vector<std::int32_t>{3, 2, 1, 103, 102, 101}));

  refill(block, 2, 3);
  route.mMode = ChannelRoute::kMask;
  // Clears the low 8 bits, so 2 and 102, both below 256, become 0. Channel 0 keeps 1 and 101
  // because the swapped map is not used in this mode.
  route.mMask[1] = 0xFFFFFF00;
  route.apply();
  EXPECT_EQ(block, (std::vector<std::int32_t>{1, 0, 0, 101, 0, 0}));
}

TEST_F(ChannelRouteTest, OtherModesAndAMissingBufferChangeNothing) {
  const std::vector<std::int32_t> original = numberedBlock(2, 2);
  for (std::uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
    std::vector<std::int32_t> block = original;
    useBlock(block, 2, 2, mode);
    // The map and mask are changed so that any processing would show up in the block.
    route.mMap[0] = 1;
    route.mMask[0] = 0;
    route.apply();
    EXPECT_EQ(block, original) << "mode " << mode;
  }
  // The frame and channel counts are still 2, so only the null check keeps apply from touching
  // memory; the test passes by returning.
  route.mpData = nullptr;
  route.mMode = ChannelRoute::kReorderAndMask;
  route.apply();
}

TEST_F(ChannelRouteTest, AMapEntryAtOrAboveTheChannelCountLeavesItsChannel) {
  std::vector<std::int32_t> block = numberedBlock(2, 4);
  useBlock(block, 2, 4, ChannelRoute::kReorderAndMask);
  // With 4 channels, 4 is the first value out of range, and 31 and 0xFFFFFFFF are refused as well.
  // Only the entry for channel 3 is valid, and it copies channel 0: 1 and 101.
  route.mMap[0] = 4;
  route.mMap[1] = 31;
  route.mMap[2] = 0xFFFFFFFF;
  route.mMap[3] = 0;
  route.apply();
  EXPECT_EQ(block, (std::vector<std::int32_t>{1, 2, 3, 1, 101, 102, 103, 101}));
}

TEST_F(ChannelRouteTest, MoreThan32ChannelsRouteTheFirst32OfEachFrame) {
  constexpr std::uint32_t kChannels = 40;
  std::vector<std::int32_t> block = numberedBlock(2, kChannels);
  useBlock(block, 2, kChannels, ChannelRoute::kReorder);
  route.mMap[0] = 31;
  route.mMap[31] = 0;
  // Channel 39 exists in the 40-channel frame but lies beyond the 32 that can be routed, so
  // channel 5 keeps its own sample.
  route.mMap[5] = 39;
  route.apply();
  std::vector<std::int32_t> expected = numberedBlock(2, kChannels);
  for (std::uint32_t f = 0; f < 2; ++f) {
    // Channels 0 and 31, the first and last that can be routed, trade places in each frame.
    std::swap(expected[f * kChannels], expected[f * kChannels + 31]);
  }
  EXPECT_EQ(block, expected) << "channel 39 is no source, channels 32 to 39 stay";
}

}  // namespace
