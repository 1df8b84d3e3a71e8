// The peak scans over known signals.
#include "engine/PeakLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct PeakCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters and
  // digits.
  const char* name;
  std::vector<LONG> samples;  // one channel
  LONG expected;
};

class CalcPeakLevels : public testing::TestWithParam<PeakCase> {};

TEST_P(CalcPeakLevels, KeepsTheLargestMagnitude) {
  const PeakCase& c = GetParam();
  PeakArray peaks = {};
  calcPeakLevels(c.samples.data(), 1, static_cast<ULONG>(c.samples.size()), peaks);
  EXPECT_EQ(peaks[0], c.expected);
  // The scan is told of one channel, so the next peak must stay untouched.
  EXPECT_EQ(peaks[1], 0);
}

// 0x80000001 is the lowest value whose magnitude fits a LONG. 0x80000000 has no positive
// counterpart and is passed over, so the 7 beside it wins. In the last case the negative sample is
// larger by one than the positive one.
INSTANTIATE_TEST_SUITE_P(
    Signals, CalcPeakLevels,
    testing::Values(PeakCase{"Silence", {0, 0, 0, 0}, 0},
                    PeakCase{"FullScalePositive", {0, 0x7FFFFFFF, 5}, 0x7FFFFFFF},
                    PeakCase{"FullScaleNegative", {static_cast<LONG>(0x80000001), 3}, 0x7FFFFFFF},
                    PeakCase{"MostNegativeNeverCounts", {static_cast<LONG>(0x80000000), 7}, 7},
                    PeakCase{"NegativeHalfScale", {-0x40000000, 0x3FFFFFFF}, 0x40000000}),
    [](const testing::TestParamInfo<PeakCase>& info) { return std::string(info.param.name); });

TEST(PeakLevels, InterleavedChannelsRiseOnlyWhereTheBlockIsLarger) {
  const LONG block[] = {100, -200, 3000, 50, 0, -4000, 7, 8};  // 4 frames of 2 channels
  PeakArray peaks = {};
  // Channel 0 reaches 3000 in this block, below the 5000 already held, which stays. Channel 1
  // starts at 0 and takes 4000 from the sample -4000.
  peaks[0] = 5000;
  calcPeakLevels(block, 2, 4, peaks);
  EXPECT_EQ(peaks[0], 5000);
  EXPECT_EQ(peaks[1], 4000);
}

// Only the first 32 channels have peaks; the samples of the others are stepped over, not written anywhere.
TEST(PeakLevels, MoreThan32ChannelsAreBoundedToThePeakArray) {
  constexpr ULONG kChannels = 40;
  constexpr ULONG kFrames = 3;
  std::vector<LONG> block(kChannels * kFrames);
  for (ULONG f = 0; f < kFrames; ++f) {
    for (ULONG c = 0; c < kChannels; ++c) {
      // The value grows with the frame, so a channel's peak is in the last frame, 1000 × c + 2. It
      // also differs per channel, so a wrong step between frames would show up.
      block[f * kChannels + c] = static_cast<LONG>(1000 * c + f);
    }
  }
  // guard lies directly behind the peaks and has one entry for each of the 8 surplus channels, so
  // a write past the peak array would land there.
  struct {
    PeakArray peaks;
    LONG guard[8];
  } area = {};
  calcPeakLevels(block.data(), kChannels, kFrames, area.peaks);
  calcPeakLevels24(block.data(), kChannels, kFrames, area.peaks);
  for (ULONG c = 0; c < kPeakChannels; ++c) {
    // Both scans went into the same array, so the larger result remains. For channel 1 that is
    // 1002 << 8 = 256512 from the 24-bit scan, against 1002 from the plain one.
    EXPECT_EQ(area.peaks[c], std::max<LONG>(static_cast<LONG>(1000 * c + 2), static_cast<LONG>((1000 * c + 2) << 8)));
  }
  EXPECT_TRUE(std::all_of(std::begin(area.guard), std::end(area.guard), [](LONG v) { return v == 0; }));
}

TEST(PeakLevels, NullSamplesChangeNothing) {
  PeakArray peaks = {};
  peaks[0] = 9;
  // The call claims 10 frames of 2 channels, so the null pointer has to be caught before the
  // counts are used.
  calcPeakLevels(nullptr, 2, 10, peaks);
  calcPeakLevels24(nullptr, 2, 10, peaks);
  EXPECT_EQ(peaks[0], 9);
}

struct Peak24Case {
  const char* name;
  LONG sample;
  LONG expected;
};

class CalcPeakLevels24 : public testing::TestWithParam<Peak24Case> {};

// The magnitude of a 24-bit sample is moved up by 8 bits to the 32-bit scale: -0x1234 becomes
// 0x123400.
TEST_P(CalcPeakLevels24, ConvertsTheBlockMaximumToTheHostFormat) {
  const Peak24Case& c = GetParam();
  const LONG block[] = {c.sample, 0};  // 1 frame of 2 channels
  PeakArray peaks = {};
  calcPeakLevels24(block, 2, 1, peaks);
  EXPECT_EQ(peaks[0], c.expected);
  EXPECT_EQ(peaks[1], 0);
}

// Magnitudes above 0x7FFFFF are limited to it before the shift. Unlike in the 32-bit scan, the
// most negative value therefore counts as full scale and isn't skipped.
INSTANTIATE_TEST_SUITE_P(
    Signals, CalcPeakLevels24,
    testing::Values(Peak24Case{"Silence", 0, 0}, Peak24Case{"FullScalePositive", 0x7FFFFF, 0x7FFFFF00},
                    Peak24Case{"FullScaleNegative", -0x7FFFFF, 0x7FFFFF00},
                    Peak24Case{"Beyond24Bits", 0x00800000, 0x7FFFFF00},
                    Peak24Case{"MostNegative24", -0x800000, 0x7FFFFF00},
                    Peak24Case{"Small", -0x1234, 0x123400}),
    [](const testing::TestParamInfo<Peak24Case>& info) { return std::string(info.param.name); });

TEST(PeakLevels, TheBlockMaximumReplacesOnlyASmallerPeak) {
  const LONG block[] = {0x100, -0x300, 0x200};  // 3 frames of 1 channel
  PeakArray peaks = {};
  // The block maximum is 0x300, or 0x30000 once converted. That is below 0x40000, so the held peak
  // stays; the second call starts from 0x100 and is raised.
  peaks[0] = 0x40000;
  calcPeakLevels24(block, 1, 3, peaks);
  EXPECT_EQ(peaks[0], 0x40000);
  peaks[0] = 0x100;
  calcPeakLevels24(block, 1, 3, peaks);
  EXPECT_EQ(peaks[0], 0x30000);
}

}  // namespace
