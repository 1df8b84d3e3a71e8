// The frame pattern of every rate at both speeds: its period, nominal count, bounds and frames carried, the
// counts handed to output packets, and the feedback variants.
#include "engine/VLFramePatternObserver.h"

#include <gtest/gtest.h>

#include <ostream>

#include "engine/FramePatternDevices.h"

namespace {

// An identity that asks for no special handling: with it a period has 120 entries at full speed
// and 320 at high speed, and the tolerance at 44.1 and 48 kHz is 2 frames or 1.
constexpr DeviceIdentity kPlainDevice{0x1234, 0x5678, 0x0100};

// Reads the entries by index, unlike nextOutFrames and nextOutBytes, which step through the
// pattern as they hand out counts.
ULONG patternSum(const VLFramePatternObserver& observer) {
  ULONG sum = 0;
  for (ULONG i = 0; i < observer.length(); ++i) {
    sum += observer.nominalEntry(i);
  }
  return sum;
}

// The inputs of one init call and what must come out. nominal is the rate divided by the packets
// in a second, rounded down, and the bounds lie 2 frames either side at full speed and 1 at high
// speed: 22050 / 8000 is 2.75, so nominal is 2 and the bounds are 1 and 3.
struct PatternCase {
  ULONG rate;
  UCHAR highSpeed;
  bool shortPeriod;
  ULONG length;
  ULONG nominal;
  ULONG lower;
  ULONG upper;
  ULONG frames;           // carried by one period
  // Signed, and zero when the period holds a whole number of frames. 176400 Hz over 16 ms needs
  // 2822.4 frames; 2822 are carried, which is 176375 a second, so the drift is -25.
  double driftPerSecond;  // frames a second more than the rate
};

// GoogleTest prints the parameter of a failing case through this operator. Speed and period are
// part of the text because one rate can occur in up to four rows.
std::ostream& operator<<(std::ostream& out, const PatternCase& c) {
  return out << c.rate << (c.highSpeed != 0 ? " Hz high speed" : " Hz full speed")
             << (c.shortPeriod ? ", short period" : "");
}

class FramePatternTable : public testing::TestWithParam<PatternCase> {};

TEST_P(FramePatternTable, CarriesTheRateOverOnePeriod) {
  const PatternCase& c = GetParam();
  VLFramePatternObserver observer(nullptr);
  // Each pair is bytes per sample and channels, input first and then output; no expectation of
  // this test depends on them. The device identity alone selects the period: a kShortPeriod entry
  // shortens 120 entries to 16 and 320 to 160.
  observer.init(c.rate, 3, 2, 3, 2, c.highSpeed,
                c.shortPeriod ? FramePatternDevices::kShortPeriod[1] : kPlainDevice);
  EXPECT_EQ(observer.length(), c.length);
  EXPECT_EQ(observer.nominalFrames(), c.nominal);
  EXPECT_EQ(observer.lowerBound(), c.lower);
  EXPECT_EQ(observer.upperBound(), c.upper);
  const ULONG sum = patternSum(observer);
  EXPECT_EQ(sum, c.frames);
  // One entry stands for a 1 ms frame at full speed and for a 125 microsecond microframe at high
  // speed.
  const double unitsPerSecond = c.highSpeed != 0 ? 8000.0 : 1000.0;
  // Multiplying by a double first keeps the fraction that integer division would drop: 353 * 1000
  // / 16 is 22062.5, which is 12.5 above 22050.
  EXPECT_DOUBLE_EQ(sum * unitsPerSecond / c.length - c.rate, c.driftPerSecond);
  for (ULONG i = 0; i < observer.length(); ++i) {
    EXPECT_GE(observer.nominalEntry(i), c.lower) << "entry " << i;
    EXPECT_LE(observer.nominalEntry(i), c.upper) << "entry " << i;
    // Right after init the live pattern must equal the nominal one, entry by entry.
    EXPECT_EQ(observer.liveEntry(i), observer.nominalEntry(i)) << "entry " << i;
  }
}

// A 16 ms period cannot carry the 44.1 kHz family whole: it carries the nearest count, which is the least drift.
INSTANTIATE_TEST_SUITE_P(
    EveryRate, FramePatternTable,
    testing::Values(
        PatternCase{22050, 0, false, 120, 22, 20, 24, 2646, 0}, PatternCase{32000, 0, false, 120, 32, 30, 34, 3840, 0},
        PatternCase{44100, 0, false, 120, 44, 42, 46, 5292, 0}, PatternCase{48000, 0, false, 120, 48, 46, 50, 5760, 0},
        PatternCase{64000, 0, false, 120, 64, 62, 66, 7680, 0}, PatternCase{88200, 0, false, 120, 88, 86, 90, 10584, 0},
        PatternCase{96000, 0, false, 120, 96, 94, 98, 11520, 0},
        PatternCase{128000, 0, false, 120, 128, 126, 130, 15360, 0},
        PatternCase{176400, 0, false, 120, 176, 174, 178, 21168, 0},
        PatternCase{192000, 0, false, 120, 192, 190, 194, 23040, 0},
        PatternCase{352800, 0, false, 120, 352, 350, 354, 42336, 0},
        PatternCase{384000, 0, false, 120, 384, 382, 386, 46080, 0},
        PatternCase{22050, 1, false, 320, 2, 1, 3, 882, 0}, PatternCase{32000, 1, false, 320, 4, 3, 5, 1280, 0},
        PatternCase{44100, 1, false, 320, 5, 4, 6, 1764, 0}, PatternCase{48000, 1, false, 320, 6, 5, 7, 1920, 0},
        PatternCase{64000, 1, false, 320, 8, 7, 9, 2560, 0}, PatternCase{88200, 1, false, 320, 11, 10, 12, 3528, 0},
        PatternCase{96000, 1, false, 320, 12, 11, 13, 3840, 0}, PatternCase{128000, 1, false, 320, 16, 15, 17, 5120, 0},
        PatternCase{176400, 1, false, 320, 22, 21, 23, 7056, 0},
        PatternCase{192000, 1, false, 320, 24, 23, 25, 7680, 0},
        PatternCase{352800, 1, false, 320, 44, 43, 45, 14112, 0},
        PatternCase{384000, 1, false, 320, 48, 47, 49, 15360, 0},
        PatternCase{22050, 0, true, 16, 22, 20, 24, 353, 12.5}, PatternCase{32000, 0, true, 16, 32, 30, 34, 512, 0},
        PatternCase{44100, 0, true, 16, 44, 42, 46, 706, 25}, PatternCase{48000, 0, true, 16, 48, 46, 50, 768, 0},
        PatternCase{88200, 0, true, 16, 88, 86, 90, 1411, -12.5}, PatternCase{96000, 0, true, 16, 96, 94, 98, 1536, 0},
        PatternCase{176400, 0, true, 16, 176, 174, 178, 2822, -25},
        PatternCase{192000, 0, true, 16, 192, 190, 194, 3072, 0},
        PatternCase{352800, 0, true, 16, 352, 350, 354, 5645, 12.5},
        PatternCase{44100, 1, true, 160, 5, 4, 6, 882, 0}, PatternCase{48000, 1, true, 160, 6, 5, 7, 960, 0},
        PatternCase{88200, 1, true, 160, 11, 10, 12, 1764, 0}, PatternCase{176400, 1, true, 160, 22, 21, 23, 3528, 0},
        PatternCase{192000, 1, true, 160, 24, 23, 25, 3840, 0}));

// base is the count of an ordinary entry, and isRaised picks the indices that carry one frame
// more. It is a plain function pointer, so the lambdas in the rows must not capture anything.
struct EntriesCase {
  ULONG rate;
  UCHAR highSpeed;
  ULONG base;
  bool (*isRaised)(ULONG index);
};

class FramePatternEntries : public testing::TestWithParam<EntriesCase> {};

TEST_P(FramePatternEntries, FollowTheRowOfTheRate) {
  const EntriesCase& c = GetParam();
  VLFramePatternObserver observer(nullptr);
  observer.init(c.rate, 2, 2, 2, 2, c.highSpeed, kPlainDevice);
  for (ULONG i = 0; i < observer.length(); ++i) {
    EXPECT_EQ(observer.nominalEntry(i), c.base + (c.isRaised(i) ? 1 : 0)) << "entry " << i;
  }
}

// The raised entries make up the fraction of the rate. 44100 Hz at full speed needs 44.1 frames
// per packet: 12 of 120 entries are raised, and 120 * 44 + 12 is 5292. 88200 Hz at high speed
// needs 11.025: 8 of 320 are raised, giving 3528.
INSTANTIATE_TEST_SUITE_P(
    Rows, FramePatternEntries,
    testing::Values(EntriesCase{44100, 0, 44, [](ULONG i) { return i % 10 == 0; }},
                    EntriesCase{22050, 0, 22, [](ULONG i) { return i % 20 == 0; }},
                    EntriesCase{48000, 1, 6, [](ULONG) { return false; }},
                    EntriesCase{88200, 1, 11, [](ULONG i) { return i % 40 == 0; }}));

TEST(FramePattern, HighSpeed44100CarriesSixOnOddAndEveryEightiethMicroframe) {
  VLFramePatternObserver observer(nullptr);
  observer.init(44100, 2, 2, 2, 2, 1, kPlainDevice);
  for (ULONG i = 0; i < observer.length(); ++i) {
    // 44100 / 8000 is 5.5125. The 160 odd entries supply the half and the entries 0, 80, 160 and
    // 240 the rest: 1600 + 160 + 4 is 1764. Multiples of 80 are even, so the two terms never meet
    // and no entry exceeds 6.
    const ULONG expected = 5 + (i % 2 == 1 ? 1 : 0) + (i % 80 == 0 ? 1 : 0);
    EXPECT_EQ(observer.nominalEntry(i), expected) << "entry " << i;
  }
}

TEST(FramePattern, RatesBelowOneFramePerPacketKeepTheLowerBoundAtZero) {
  VLFramePatternObserver observer(nullptr);
  // The nominal count is 0 for all three rates, so taking the tolerance of 1 from it would wrap
  // the unsigned lower bound to a huge value; it has to stop at 0 while the upper bound still gets
  // the full tolerance.
  for (ULONG rate : {0u, 1000u, 7999u}) {
    observer.init(rate, 2, 2, 2, 2, 1, kPlainDevice);
    EXPECT_EQ(observer.lowerBound(), 0u) << rate;
    EXPECT_EQ(observer.upperBound(), observer.nominalFrames() + 1) << rate;
    // Adding half the divisor rounds to the nearest whole frame: for 7999 this is 2563680 / 8000,
    // so 320 frames in 320 entries although the nominal count is 0.
    EXPECT_EQ(patternSum(observer), (rate * 320 + 4000) / 8000) << rate;
  }
  // At full speed the nominal count is 1 and the tolerance 2, so the lower bound would be -1
  // without the stop at 0, and the upper bound is 3.
  observer.init(1000, 2, 2, 2, 2, 0, kPlainDevice);
  EXPECT_EQ(observer.lowerBound(), 0u);
  EXPECT_EQ(observer.upperBound(), 3u);
}

TEST(FramePattern, RatesAndSizesAreClampedBeforeUse) {
  VLFramePatternObserver observer(nullptr);
  // Both sample sizes come down to 4 bytes and both channel counts to 32. The rate has to be
  // limited before it is multiplied by the period length, because 0xFFFFFFFF * 120 does not fit in
  // a ULONG.
  observer.init(0xFFFFFFFF, 9, 1000, 7, 64, 0, kPlainDevice);
  EXPECT_EQ(observer.framesPerMs(), VLFramePatternObserver::kMaxRate / 1000);
  EXPECT_EQ(patternSum(observer), VLFramePatternObserver::kMaxRate / 1000 * 120);
  EXPECT_EQ(observer.inputFrameSize(), 4u * 32u);
  EXPECT_EQ(observer.outputFrameSize(), 4u * 32u);
}

TEST(FramePattern, InputFrameSizeCountsNoChannelsAsTwoAndNeverZero) {
  VLFramePatternObserver observer(nullptr);
  // Only the input side replaces zero channels: 3 bytes * 2 channels is 6, while the output size
  // stays 3 * 0.
  observer.init(48000, 3, 0, 3, 0, 0, kPlainDevice);
  EXPECT_EQ(observer.inputFrameSize(), 6u);
  EXPECT_EQ(observer.outputFrameSize(), 0u);
  // Zero bytes per sample would give an input frame of 0 bytes; the size is held at 1 instead.
  observer.init(48000, 0, 4, 2, 4, 0, kPlainDevice);
  EXPECT_EQ(observer.inputFrameSize(), 1u);
  EXPECT_EQ(observer.outputFrameSize(), 8u);
}

TEST(FramePattern, TheExactCountDeviceHasNoToleranceAt48And96kHz) {
  VLFramePatternObserver observer(nullptr);
  const DeviceIdentity device = FramePatternDevices::kExactCount;
  for (ULONG rate : {48000u, 96000u}) {
    // With equal bounds the only count allowed is the nominal one, 48 or 96.
    observer.init(rate, 2, 2, 2, 2, 0, device);
    EXPECT_EQ(observer.lowerBound(), rate / 1000) << rate;
    EXPECT_EQ(observer.upperBound(), rate / 1000) << rate;
  }
  // The exception depends on the rate as well as the device: 44.1 kHz needs packets of both 44 and
  // 45 frames, so the usual tolerance of 2 remains.
  observer.init(44100, 2, 2, 2, 2, 0, device);
  EXPECT_EQ(observer.tolerance(), 2u);
  // The exception holds at high speed too; the plain device below shows that the usual value there
  // is 1.
  observer.init(48000, 2, 2, 2, 2, 1, device);
  EXPECT_EQ(observer.tolerance(), 0u);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  EXPECT_EQ(observer.tolerance(), 1u);
}

TEST(FramePattern, ConstructionBuilds44100AtFullSpeedForTwoChannelsOfTwoBytes) {
  // The constructor alone leaves a usable pattern, so counts can be drawn before the first init.
  VLFramePatternObserver observer(nullptr);
  EXPECT_EQ(observer.length(), 120u);
  EXPECT_EQ(observer.nominalFrames(), 44u);
  EXPECT_EQ(observer.inputFrameSize(), 4u);
  EXPECT_EQ(observer.outputFrameSize(), 4u);
  EXPECT_FALSE(observer.isLocked());
}

TEST(FramePattern, OutputPacketsWalkThePatternAndWrap) {
  VLFramePatternObserver observer(nullptr);
  observer.init(44100, 3, 2, 3, 6, 0, kPlainDevice);
  for (ULONG round = 0; round < 2; ++round) {
    for (ULONG i = 0; i < observer.length(); i += 2) {
      // Each of the two calls consumes one entry, so frames are read at even indices and bytes at
      // odd ones. Raised entries sit at multiples of 10, which are even, so the byte call meets 44
      // frames each time: 44 * 18 is 792, with 3 bytes * 6 channels per frame.
      EXPECT_EQ(observer.nextOutFrames(), i % 10 == 0 ? 45u : 44u) << "entry " << i;
      EXPECT_EQ(observer.nextOutBytes(), 44u * 18u) << "entry " << i + 1;
    }
  }
  // Each round takes 60 steps of two entries, exactly one period of 120, so the position is back
  // at the start.
  EXPECT_EQ(observer.outputPosition(), 0u);
}

TEST(FramePattern, InitRewindsBothPositions) {
  VLFramePatternObserver observer(nullptr);
  // These calls move the output position to 2 in the pattern built by the constructor, so the zero
  // seen after init comes from the rewind.
  observer.nextOutFrames();
  observer.nextOutFrames();
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  EXPECT_EQ(observer.outputPosition(), 0u);
  EXPECT_EQ(observer.inputPosition(), 0u);
}

TEST(FramePattern, FeedbackVariantsAt48kHzHighSpeedSpreadAroundSix) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  // Eight microframes make 1 ms, nominally 48 frames. The rows add up to 46, 47, 48, 49 and 50, so
  // variant k is k - 2 frames away from nominal. Where two entries change they are 0 and 4, half
  // the row apart.
  const ULONG expected[5][8] = {{5, 6, 6, 6, 5, 6, 6, 6}, {5, 6, 6, 6, 6, 6, 6, 6}, {6, 6, 6, 6, 6, 6, 6, 6},
                                {7, 6, 6, 6, 6, 6, 6, 6}, {7, 6, 6, 6, 7, 6, 6, 6}};
  for (ULONG k = 0; k < 5; ++k) {
    for (ULONG i = 0; i < 8; ++i) {
      EXPECT_EQ(observer.feedbackVariant(k, i), expected[k][i]) << "variant " << k << " entry " << i;
    }
  }
}

}  // namespace
