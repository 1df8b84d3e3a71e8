// The sample layouts between cyclic buffers and ring frames.
#include <gtest/gtest.h>

#include <vector>

#include "wdmaudio/SampleConverters.h"

namespace {

// The packed form is little-endian and keeps the top 24 bits. The low byte 0x78 is lost, so
// unpacking gives zero in its place.
TEST(SampleConverters, TwentyFourBitsPackAndUnpackLeftJustified) {
  const std::int32_t sample = 0x12345678;
  std::uint8_t packed[3] = {};
  int32ToPacked24(1, &sample, packed);
  EXPECT_EQ(packed[0], 0x56);
  EXPECT_EQ(packed[1], 0x34);
  EXPECT_EQ(packed[2], 0x12);
  std::int32_t unpacked = 0;
  packed24ToInt32Left(1, packed, &unpacked);
  EXPECT_EQ(unpacked, 0x12345600);
}

// The low half is cut off, not rounded: 0xFEDCBA98 gives 0xFEDC although 0xBA98 is more than half
// a step. The negative value also checks that the sign survives both directions.
TEST(SampleConverters, SixteenBitsAreTheHighHalf) {
  const std::int32_t samples[2] = {0x12345678, static_cast<std::int32_t>(0xFEDCBA98)};
  std::uint8_t packed[4] = {};
  int32ToInt16(2, samples, packed);
  EXPECT_EQ((std::vector<std::uint8_t>(packed, packed + 4)), (std::vector<std::uint8_t>{0x34, 0x12, 0xDC, 0xFE}));
  std::int32_t unpacked[2] = {};
  int16ToInt32Left(2, packed, unpacked);
  EXPECT_EQ(unpacked[0], 0x12340000);
  EXPECT_EQ(unpacked[1], static_cast<std::int32_t>(0xFEDC0000));
}

TEST(SampleConverters, ChannelsCompactExpandAndMoveWithinFrames) {
  std::vector<std::int32_t> frames = {1, 2, 3, 4, 5, 6};  // two frames of three
  // The third channel of each frame is dropped in place, and only the first four entries are
  // checked afterwards.
  compactChannels(frames.data(), 2, 3, 2);
  EXPECT_EQ((std::vector<std::int32_t>(frames.begin(), frames.begin() + 4)), (std::vector<std::int32_t>{1, 2, 4, 5}));
  std::vector<std::int32_t> narrow = {1, 2, 3, 4, 0, 0, 0, 0};
  // Widening happens in place too: the second frame must move from index 2 to 4 before zeros take
  // its old position.
  expandChannels(narrow.data(), 2, 2, 4);
  EXPECT_EQ(narrow, (std::vector<std::int32_t>{1, 2, 0, 0, 3, 4, 0, 0}));
  // The used pair moves to channels 2 and 3 of its own frame, and the channels it leaves become
  // zero.
  offsetChannels(narrow.data(), 2, 4, 2, 2);
  EXPECT_EQ(narrow, (std::vector<std::int32_t>{0, 0, 1, 2, 0, 0, 3, 4}));
  std::vector<std::int32_t> shifted = {static_cast<std::int32_t>(0x80000000), 0x12345600};
  shiftSamplesRight8(shifted.data(), 2);
  EXPECT_EQ(shifted[0], static_cast<std::int32_t>(0xFF800000)) << "arithmetic";
  EXPECT_EQ(shifted[1], 0x00123456);
}

}  // namespace
