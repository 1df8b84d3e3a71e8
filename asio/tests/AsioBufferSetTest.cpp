// The host's buffers of one direction: the halves and their channel tables, the clamp and the dummy for channels
// beyond the set, and the interleaved copies bounded by both channel counts.
#include "AsioBufferSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how a buffer set lays out and hands out channel memory. Each half is one block with the
// channels one after another, so a channel starts at its index in the set times the frame count.
// The tests compare returned pointers with that arithmetic, then check the copies to and from
// interleaved frames, and finally resizing and freeing.
TEST(AsioBufferSet, ChannelsBeyondTheSetGetChannelZeroTheDummyOrNothing) {
  AsioBufferSet output(true);
  ASSERT_TRUE(output.allocate(0, 2, 64, true));
  int32_t* buffer = nullptr;
  EXPECT_TRUE(output.getBuffer(1, 1, false, buffer));
  EXPECT_EQ(buffer, output.half(1) + 64);
  EXPECT_TRUE(output.getBuffer(0, 5, true, buffer));
  EXPECT_EQ(buffer, output.half(0)) << "clamped to channel 0";
  EXPECT_FALSE(output.getBuffer(0, 5, false, buffer));
  EXPECT_EQ(buffer, output.dummy());
  EXPECT_EQ(output.channelPointers(0)[1], output.half(0) + 64);
  EXPECT_EQ(output.channelPointers(0)[2], output.dummy());
  // There are two halves, 0 and 1, so half 2 has no table.
  EXPECT_EQ(output.channelPointers(2), nullptr);

  AsioBufferSet input;
  ASSERT_TRUE(input.allocate(0, 2, 64, true));
  // A set constructed without the flag gives null where the one above gives its dummy.
  EXPECT_FALSE(input.getBuffer(0, 2, false, buffer));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_FALSE(input.getBuffer(0, -1, false, buffer)) << "a negative channel is beyond the set";
  EXPECT_FALSE(input.allocate(0, 33, 64, true));
}

TEST(AsioBufferSet, InterleavedCopiesStopAtTheSmallerChannelCount) {
  AsioBufferSet set;
  ASSERT_TRUE(set.allocate(0, 3, 4, true));
  const std::vector<int32_t> frames = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 frames of 2 channels
  set.deinterleave(0, frames.data(), 2, 2);
  EXPECT_EQ(set.half(0)[0], 1);
  EXPECT_EQ(set.half(0)[3], 7);
  // Channel 1 starts at 4, so its last frame is at 4 + 3 and holds the 8 from the last source
  // pair.
  EXPECT_EQ(set.half(0)[4 + 3], 8);
  EXPECT_EQ(set.half(0)[8], 0) << "the third channel has no source";

  for (int32_t i = 0; i < 12; ++i) {
    // Stored shifted up by 8, so the shifted copy gives i + 1 back: channels 0, 1 and 2 start at
    // 0, 4 and 8 and yield 1, 5 and 9.
    set.half(1)[i] = (i + 1) << 8;
  }
  std::vector<int32_t> out(4 * 4, -1);
  set.interleaveShifted(1, out.data(), 4, 3);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(out[3], 0) << "the destination's fourth channel is silence";
  // Frame 3 starts at 3 * 4 = 12 in the output; channel 2 reads index 11 of the half, which is 12.
  EXPECT_EQ(out[12 + 2], 12);
  set.half(1)[0] = -256;
  set.interleaveShifted(1, out.data(), 4, 1);
  EXPECT_EQ(out[0], -1) << "arithmetic shift";
  // Held 5 after the previous copy, so the 0 shows that channels beyond the copied one are
  // overwritten.
  EXPECT_EQ(out[1], 0);
}

// The extra sets start after their main set: channel numbers are of the whole device, offset by the first channel.
TEST(AsioBufferSet, GetBufferCountsChannelsFromTheFirstChannel) {
  AsioBufferSet set(true);
  ASSERT_TRUE(set.allocate(4, 2, 32, true));
  EXPECT_EQ(set.endChannel(), 6);
  // Valid channels are 4 and 5. Half 2 with channel 4 counts as found yet gives null, because the
  // result tells about the channel and not the half.
  const struct {
    int32_t half, channel;
    bool clamp, found;
    int32_t* expected;
  } cases[] = {{0, 4, false, true, set.half(0)},  {1, 5, false, true, set.half(1) + 32},
               {0, 3, false, false, set.dummy()}, {0, 6, true, true, set.half(0)},
               {2, 4, false, true, nullptr},      {0, 3, true, true, set.half(0)}};
  for (const auto& c : cases) {
    // Starts as a non-null marker, so an expected null proves that getBuffer wrote it.
    int32_t* buffer = reinterpret_cast<int32_t*>(1);
    EXPECT_EQ(set.getBuffer(c.half, c.channel, c.clamp, buffer), c.found) << c.half << " " << c.channel;
    EXPECT_EQ(buffer, c.expected) << c.half << " " << c.channel;
  }
  EXPECT_EQ(set.channelPointers(1)[0], set.half(1)) << "table entry j is channel first + j";
}

TEST(AsioBufferSet, ASmallerSetKeepsItsMemoryZeroedAndFramesStayWithinIt) {
  AsioBufferSet set;
  ASSERT_TRUE(set.allocate(0, 2, 256, true));
  int32_t* first = set.half(0);
  first[0] = 7;
  ASSERT_TRUE(set.allocate(0, 2, 128, true));
  EXPECT_EQ(set.half(0), first) << "kept";
  EXPECT_EQ(first[0], 0) << "zeroed";
  // Returns the frame count that was in force before the call, here 128.
  EXPECT_EQ(set.setFrames(32), 128);
  int32_t* buffer = nullptr;
  set.getBuffer(0, 1, false, buffer);
  EXPECT_EQ(buffer, first + 32) << "channel blocks of 32 frames";
  // The refusal returns the unchanged 32, and the next line confirms that it still applies.
  EXPECT_EQ(set.setFrames(100000), 32) << "beyond the memory: refused";
  EXPECT_EQ(set.frames(), 32);
  set.setFrames(128);
  set.free();
  EXPECT_EQ(set.half(0), nullptr);
  EXPECT_EQ(set.channels(), 0);
}

}  // namespace
