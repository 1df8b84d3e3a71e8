// The latency model: each rule's figures by family, the 32-bit wrap of the interrupt rule at large buffers and
// rates, a zero period that cannot stall, and the performance-mode index.
#include "LatencyModel.h"

#include <gtest/gtest.h>

#include <ostream>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

using namespace DeviceLabels;
using namespace DeviceKeys;
using namespace ListOnlyDevices;

// Value initialisation zeroes whatever else the mode holds, so a figure can depend only on the two
// numbers passed here.
PerformanceMode modeOf(uint32_t len, uint32_t num) {
  PerformanceMode mode{};
  mode.mUsbLen = len;
  mode.mUsbNum = num;
  return mode;
}

// One row of the table: the arguments of calcLatencies, then the three figures it must produce.
// Rows are filled by position, and five neighbouring fields share one type, so a swapped length,
// number, buffer or rate compiles and shows up only as a wrong figure.
struct LatencyCase {
  const char* what;
  DeviceIdentity identity;
  // Matters where a device's constant depends on it. The two D13 rows use the neighbouring values
  // 0x010005FF and 0x01000600 to hold the boundary: the output latency is 2142 below it and 1992
  // from it on, while offset and input stay 2336 and 553.
  uint32_t firmware;
  uint32_t len;
  uint32_t num;
  uint32_t frames;
  // Zero is a legal input: in the V18 row with rate 0 the input latency is just the 256 frames of
  // the buffer.
  uint32_t rate;
  bool interrupt;
  uint32_t offset;
  uint32_t input;
  uint32_t output;
};

// The expected figures are literals and not recomputed, so a changed constant or rounding step in
// a rule fails here. Rows that agree are meant to: U1 gives the same 1194, 392 and 1142 as an
// empty identity, which shows that it takes the generic rule.
const LatencyCase kCases[] = {
    {"generic, no device: the driver's initial state", DeviceIdentity(), 0, 3, 3, 256, 44100, false, 1194, 392, 1142},
    {"generic at 192000 with the largest buffer", DeviceIdentity(), 0, 3, 3, 4096, 192000, false, 10592, 4691, 6232},
    {"generic: the simulated class-compliant device U1", identityOf(U1), 0, 3, 3, 256, 44100, false, 1194, 392, 1142},
    {"generic with interrupt streaming", DeviceIdentity(), 0, 2, 2, 64, 48000, true, 464, 164, 310},
    {"Zelm 192 member with its own constant", identityOf(D10), 0, 3, 3, 256, 96000, false, 2336, 553, 1992},
    {"Zelm 192 member gated below the firmware", identityOf(D13), 0x010005FF, 3, 3, 256, 96000, false, 2336, 553, 2142},
    {"Zelm 192 member gated above the firmware", identityOf(D13), 0x01000600, 3, 3, 256, 96000, false, 2336, 553, 1992},
    {"Zelm 192 member", identityOf(B15), 0, 3, 3, 256, 96000, false, 2336, 553, 2142},
    {"Studio family: lowered constant, offset + 30, half of it on the input", identityOf(U9), 0, 3, 3, 256, 48000,
     false, 1310, 1059, 393},
    {"Spanholt 1 counts at 48000 whatever the rate", identityOf(VostrelSpanholt1A), 0, 3, 3, 256, 96000, false, 1280,
     640, 1104},
    {"Spanholt 1, largest buffer and mode", identityOf(VostrelSpanholt1B), 0, 5, 4, 4096, 44100, false, 6992, 4576,
     2880},
    {"Spanholt 2, first model", identityOf(VostrelSpanholt2A), 0, 3, 3, 256, 48000, false, 1062, 376, 854},
    {"Spanholt 2, unlisted model", identityOf(VostrelSpanholt2G), 0, 1, 3, 32, 48000, false, 358, 135, 389},
    {"Spanholt 2 with a zero transfer length", identityOf(VostrelSpanholt2A), 0, 0, 3, 256, 48000, false, 342, 344,
     166},
    {"Zelm 2.0 isochronous", identityOf(V18), 0, 3, 3, 256, 48000, false, 1395, 292, 1146},
    {"Zelm 2.0 isochronous, largest buffer at 192000", identityOf(V18), 0, 3, 3, 4096, 192000, false, 15268, 4627,
     10728},
    {"Zelm 2.0 isochronous at a rate of 0: a period of 0 frames", identityOf(V18), 0, 3, 3, 256, 0, false, 768, 256,
     554},
    {"Zelm 2.0 isochronous, buffer not a multiple of the period", identityOf(V18), 0, 2, 3, 100, 44100, false, 647, 180,
     509},
    {"Zelm 2.0 with interrupts, mode 1/3", identityOf(V18), 0, 1, 3, 256, 48000, true, 565, 248, 372},
    {"Zelm stereo, mode 1/3, buffer below b", identityOf(V24), 0, 1, 3, 16, 44100, false, 191, 96, 145},
    {"Zelm stereo at 96000: raised to the 48000 figure", identityOf(V24), 0, 3, 3, 256, 96000, false, 1800, 756, 1134},
    {"Zelm stereo at 192000", identityOf(V24), 0, 3, 3, 256, 192000, false, 3229, 1375, 2064},
    {"Zelm stereo at 192000, largest buffer: T x 10^6 wraps 32 bits", identityOf(V24), 0, 3, 3, 4096, 192000, false,
     8349, 3423, 5136},
    {"Zelm stereo at 192000, largest buffer and mode", identityOf(V24), 0, 5, 4, 4096, 192000, false, 15486, 6278,
     9418},
    {"Zelm stereo at 96000, largest buffer", identityOf(V24), 0, 3, 3, 4096, 96000, false, 6920, 2804, 4206},
    // T x 10^6 passes 2^31: the signed quotient is negative and the 96000 figure raises the latency less.
    {"Zelm stereo at 192000, mode 4/4, 2048 frames", identityOf(V24), 0, 4, 4, 2048, 192000, false, 8618, 3531, 5297},
    {"Zelm stereo at 96000, mode 4/4, 2944 frames", identityOf(V24), 0, 4, 4, 2944, 96000, false, 8519, 3443, 5166},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LatencyCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const LatencyCase& c, std::ostream* out) {
  *out << c.what;
}

class LatencyRules : public testing::TestWithParam<LatencyCase> {};

// The three results start at zero and calcLatencies fills them in place. The last check holds that
// the buffer size is an input which the calculation must leave as it was.
TEST_P(LatencyRules, GiveTheFiguresOfTheFamilysRule) {
  const LatencyCase& c = GetParam();
  LatencyRecord record{c.frames, 1, 0, 0, 0};
  calcLatencies(modeOf(c.len, c.num), c.identity, c.firmware, record, c.rate, c.interrupt);
  EXPECT_EQ(record.outputOffset, c.offset) << c.what;
  EXPECT_EQ(record.inputLatency, c.input) << c.what;
  EXPECT_EQ(record.outputLatency, c.output) << c.what;
  EXPECT_EQ(record.bufferFrames, c.frames);
}

// The prefix is needed: the rows run as suite Table/LatencyRules, apart from the plain tests below
// that also use the name LatencyRules. With an empty prefix both would share one suite name with
// different fixture classes, which GoogleTest reports as a failure.
INSTANTIATE_TEST_SUITE_P(Table, LatencyRules, testing::ValuesIn(kCases));

// Device, mode, buffer and rate stay the same for the first two calls, so the flag alone makes the
// difference. The stereo device V24 then serves as the reference, since the tests below reach the
// interrupt rule through it even with the flag false.
TEST(LatencyRules, ZelmIsochronousDeviceWithInterruptsUsesTheInterruptRule) {
  LatencyRecord isochronous{256, 1, 0, 0, 0};
  LatencyRecord interrupt{256, 1, 0, 0, 0};
  calcLatencies(modeOf(3, 3), identityOf(V18), 0, isochronous, 48000, false);
  calcLatencies(modeOf(3, 3), identityOf(V18), 0, interrupt, 48000, true);
  EXPECT_EQ(isochronous.outputOffset, 1395u);
  LatencyRecord stereo{256, 1, 0, 0, 0};
  calcLatencies(modeOf(3, 3), identityOf(V24), 0, stereo, 48000, true);
  EXPECT_EQ(interrupt.outputOffset, stereo.outputOffset) << "both by the interrupt rule";
}

// Measured in time, the interrupt rule at 96000 Hz is not shorter (by a frame or more) than at 48000 Hz with half
// the buffer, for every mode but 1/3 (which has no such correction), up to where T x 10^6 passes 2^32.
TEST(LatencyRules, InterruptRuleAt96000IsNeverShorterThanAt48000WithHalfTheBuffer) {
  struct Mode {
    uint32_t len;
    uint32_t num;
  };
  // The modes are those that have a performance index, less 1/3.
  for (const Mode mode : {Mode{2, 2}, Mode{2, 3}, Mode{3, 3}, Mode{4, 4}, Mode{5, 4}}) {
    // Steps of 64 keep frames / 2 exact, so both buffers last equally long: 64 frames at 96000 Hz
    // against 32 at 48000 Hz, up to 4096 against 2048.
    for (uint32_t frames = 64; frames <= 4096; frames += 64) {
      LatencyRecord high{frames, 1, 0, 0, 0};
      LatencyRecord low{frames / 2, 1, 0, 0, 0};
      calcLatencies(modeOf(mode.len, mode.num), identityOf(V24), 0, high, 96000, false);
      calcLatencies(modeOf(mode.len, mode.num), identityOf(V24), 0, low, 48000, false);
      // Held in 64 bits so that the range check below multiplies without wrapping itself: a total
      // of 8609 frames times 1000000 no longer fits in 32 bits.
      const uint64_t highTotal = high.inputLatency + high.outputLatency;
      const uint64_t lowTotal = low.inputLatency + low.outputLatency;
      // The limit lies between totals of 2147 and 2148 frames: 2147000000 is still below
      // 0x7FFFFFFF, 2148000000 is above it.
      if (highTotal * 1000000 > 0x7FFFFFFFu) {
        continue;  // the products of microseconds leave the signed 32-bit range
      }
      // Compares high / 96000 with low / 48000 by cross-multiplying, which avoids a division's
      // rounding. The added 1 is the allowed frame: with a low total of 1000, a high total of 1999
      // passes and 1998 fails.
      EXPECT_GE((highTotal + 1) * 48000, lowTotal * 96000) << mode.len << "/" << mode.num << " F " << frames;
    }
  }
}

// Past the wrap the products are negative as signed numbers and their quotients still compare: the 96000 figure
// stays the 48000 one in time.
TEST(LatencyRules, InterruptRulePastTheWrapIsPinned) {
  // The loop above skips this buffer size because its total is past the signed range, so exact
  // figures stand in for the comparison. The high record repeats the table's last row, whose 3443
  // and 5166 add up to 8609.
  LatencyRecord high{2944, 1, 0, 0, 0};
  LatencyRecord low{1472, 1, 0, 0, 0};
  calcLatencies(modeOf(4, 4), identityOf(V24), 0, high, 96000, false);
  calcLatencies(modeOf(4, 4), identityOf(V24), 0, low, 48000, false);
  EXPECT_EQ(high.inputLatency + high.outputLatency, 8609u);
  // Twice 4305 is 8610, so the 96000 Hz total is one frame short of the same time, just within the
  // tolerance used above.
  EXPECT_EQ(low.inputLatency + low.outputLatency, 4305u);
}

// Index 0 means that the pair has none. In 1/2 and 5/3 each number occurs in some listed pair, so
// these rows show that length and number must match together.
TEST(PerformanceModes, SixPairsHaveAnIndexAndOthersNone) {
  const struct {
    uint32_t len, num, index;
  } pairs[] = {{1, 3, 1}, {2, 2, 2}, {2, 3, 3}, {3, 3, 4}, {4, 4, 5}, {5, 4, 6}, {1, 2, 0}, {5, 3, 0}, {0, 0, 0}};
  for (const auto& pair : pairs) {
    EXPECT_EQ(performanceModeIndex(modeOf(pair.len, pair.num)), pair.index) << pair.len << "/" << pair.num;
  }
}

// The return value is the index in force after the call, not the one asked for. Index 6 stores 5/4
// and index 1 stores 1/3; 7 lies just past the last index, so the call answers 1 and keeps 1/3.
TEST(PerformanceModes, SettingAnIndexStoresItsPairAndAnOtherIndexChangesNothing) {
  PerformanceMode mode = modeOf(3, 3);
  EXPECT_EQ(setPerformanceModeByIndex(mode, 6), 6u);
  EXPECT_EQ(mode.mUsbLen, 5u);
  EXPECT_EQ(mode.mUsbNum, 4u);
  EXPECT_EQ(setPerformanceModeByIndex(mode, 1), 1u);
  EXPECT_EQ(mode.mUsbLen, 1u);
  EXPECT_EQ(mode.mUsbNum, 3u);
  EXPECT_EQ(setPerformanceModeByIndex(mode, 7), 1u) << "the current index";
  // Zero is what performanceModeIndex gives for a pair without an index, so passing that result on
  // leaves the mode alone.
  EXPECT_EQ(setPerformanceModeByIndex(mode, 0), 1u);
  EXPECT_EQ(mode.mUsbLen, 1u);
}

}  // namespace
