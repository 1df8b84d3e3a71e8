/*
 * Checks the 32-bit sample helpers on small arrays, including their behaviour at the ends of the
 * integer range. The second test reuses one destination, so each step starts from what the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "vncore/SampleArray.h"

namespace {

TEST(SampleArray, ClipShiftSamples24) {
  // Input is limited to signed 24 bits, then multiplied by 256: 0x800000 is one too high, becomes
  // 0x7FFFFF and gives 0x7FFFFF00.
  const struct {
    std::int32_t in;
    std::int32_t out;
  } cases[] = {
      {0, 0},
      {1, 0x100},
      {-1, -0x100},
      {0x7FFFFF, 0x7FFFFF00},
      {0x800000, 0x7FFFFF00},
      {INT32_MAX, 0x7FFFFF00},
      {-0x800000, INT32_MIN},
      {-0x800001, INT32_MIN},
      {INT32_MIN, INT32_MIN},
  };
  for (const auto& entry : cases) {
    std::int32_t sample = entry.in;
    clipShiftSamples24(&sample, 1);
    EXPECT_EQ(sample, entry.out) << entry.in;
  }
}

TEST(SampleArray, CopyAndMixMembers) {
  const std::vector<std::int32_t> source = {INT32_MAX, -1, 0x00ABCDEF, -0x800000};
  std::vector<std::int32_t> destination = {1, 1, 1, 1};
  addSamples(destination.data(), source.data(), 4);
  // Addition wraps instead of saturating: INT32_MAX + 1 gives INT32_MIN.
  EXPECT_EQ(destination, (std::vector<std::int32_t>{INT32_MIN, 0, 0x00ABCDF0, -0x7FFFFF}));
  shiftSamplesLeft8(destination.data(), source.data(), 4);
  // No clipping here: 0x7FFFFFFF loses its top byte and becomes 0xFFFFFF00, which is -256.
  EXPECT_EQ(destination, (std::vector<std::int32_t>{-256, -256, static_cast<std::int32_t>(0xABCDEF00u), INT32_MIN}));
  copySamples(destination.data(), source.data(), 4);
  EXPECT_EQ(destination, source);
  sampleZero(destination.data(), nullptr, 2);
  EXPECT_EQ(destination, (std::vector<std::int32_t>{0, 0, 0x00ABCDEF, -0x800000}));
  keepSamples(destination.data(), 4);
  clearSamples(destination.data(), 3);
  EXPECT_EQ(destination, (std::vector<std::int32_t>{0, 0, 0, -0x800000}));
  // Zero and negative counts do nothing.
  copySamples(destination.data(), source.data(), -4);
  addSamples(destination.data(), source.data(), 0);
  clearSamples(destination.data(), -1);
  EXPECT_EQ(destination[3], -0x800000);
}

}  // namespace
