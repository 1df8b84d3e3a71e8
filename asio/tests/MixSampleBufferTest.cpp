// Packed sample buffers: what allocate refuses, and the mean of two buffers per width, signs kept.
#include "MixSampleBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The size is the count times the whole bytes of a sample: 4 samples of 20 bits take 3 bytes each,
// 12 in all, as with 24 bits. A width of 8 is accepted but holds no bytes, while width 0 is
// refused. The largest count at 32 bits is refused because four times it exceeds a 32-bit size.
TEST(MixSampleBuffer, AllocateRefusesEmptyShapesAndSizesByWidth) {
  const struct {
    uint8_t bits;
    int32_t count;
    bool ok;
    int32_t bytes;
  } cases[] = {{16, 4, true, 8}, {20, 4, true, 12}, {24, 4, true, 12},  {32, 4, true, 16},         {8, 4, true, 0},
               {0, 4, false, 0}, {16, 0, false, 0}, {16, -1, false, 0}, {32, 0x7FFFFFFF, false, 0}};
  for (const auto& c : cases) {
    MixSampleBuffer buffer;
    EXPECT_EQ(buffer.allocate(c.bits, c.count), c.ok) << int{c.bits} << " " << c.count;
    EXPECT_EQ(buffer.byteCount(), c.bytes);
    // Accepted memory must start as silence; with a size of 0 the loop reads nothing.
    for (int32_t i = 0; i < buffer.byteCount(); ++i) {
      EXPECT_EQ(buffer.bytes()[i], 0);
    }
  }
}

// Each sample is halved before the addition: 16384 and 8192 give 8192 + 4096 = 12288, stored as 00
// 30. The pair -2 and 2 gives 0 only if the halving keeps the sign.
TEST(MixSampleBuffer, AverageHalvesBothAndAddsPerWidth) {
  MixSampleBuffer a;
  MixSampleBuffer b;
  ASSERT_TRUE(a.allocate(16, 2));
  ASSERT_TRUE(b.allocate(16, 2));
  const uint8_t a16[] = {0x00, 0x40, 0xFE, 0xFF};  // 16384, -2
  const uint8_t b16[] = {0x00, 0x20, 0x02, 0x00};  // 8192, 2
  std::copy(a16, a16 + 4, a.bytes());
  std::copy(b16, b16 + 4, b.bytes());
  a.average(b);
  EXPECT_EQ(std::vector<uint8_t>(a.bytes(), a.bytes() + 4), (std::vector<uint8_t>{0x00, 0x30, 0x00, 0x00}));

  ASSERT_TRUE(a.allocate(24, 2));
  ASSERT_TRUE(b.allocate(24, 2));
  const uint8_t a24[] = {0x10, 0x00, 0x00, 0xFF, 0xFF, 0xFE};  // most significant first: 0x100000, -2
  const uint8_t b24[] = {0x30, 0x00, 0x00, 0x00, 0x00, 0x02};  // 0x300000, 2
  std::copy(a24, a24 + 6, a.bytes());
  std::copy(b24, b24 + 6, b.bytes());
  a.average(b);
  EXPECT_EQ(std::vector<uint8_t>(a.bytes(), a.bytes() + 6), (std::vector<uint8_t>{0x20, 0x00, 0x00, 0x00, 0x00, 0x00}));

  ASSERT_TRUE(a.allocate(32, 1));
  ASSERT_TRUE(b.allocate(32, 1));
  // Written as a subtraction because 0x80000000 does not fit a signed int and would be an unsigned
  // literal.
  const int32_t low = -0x7FFFFFFF - 1;
  std::memcpy(a.bytes(), &low, 4);
  std::memcpy(b.bytes(), &low, 4);
  a.average(b);
  int32_t mean = 0;
  std::memcpy(&mean, a.bytes(), 4);
  EXPECT_EQ(mean, low) << "no overflow at the extreme";
}

TEST(MixSampleBuffer, AverageOfDifferentShapesChangesNothing) {
  MixSampleBuffer a;
  MixSampleBuffer b;
  ASSERT_TRUE(a.allocate(16, 2));
  ASSERT_TRUE(b.allocate(24, 2));
  // The first sample becomes 0x4000. Averaging it with silence would leave 0x20 in this byte, so
  // an unchanged 0x40 proves that nothing was computed.
  a.bytes()[1] = 0x40;
  a.average(b);
  EXPECT_EQ(a.bytes()[1], 0x40);
  ASSERT_TRUE(b.allocate(16, 3));
  a.average(b);
  EXPECT_EQ(a.bytes()[1], 0x40);
  b.release();
  a.average(b);
  EXPECT_EQ(a.bytes()[1], 0x40);
}

}  // namespace
