// The ZV unit's slot pattern and slot table: slots spread evenly over packets, 500 a second, and both read
// cyclically.
#include "engine/PacketRatePattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// One build call and the pattern expected from it. At 48000 Hz with 10 frames there are 4800
// packets a second, so 500 slots a second means one per 9.6 packets: 5 slots in 48 packets, with
// gaps of 9 and 10.
struct SlotCase {
  ULONG rate;
  ULONG framesPerPacket;
  ULONG length;
  ULONG slots;
  ULONG minGap;  // packets between two slots; 0 for a single slot
  ULONG maxGap;
};

// Lets the test framework print a failing case in readable form.
std::ostream& operator<<(std::ostream& out, const SlotCase& c) {
  return out << c.rate << " Hz, " << c.framesPerPacket << " frames a packet";
}

class SlotPattern : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotPattern, SpreadsTheSlotsEvenly) {
  const SlotCase& c = GetParam();
  PacketRatePattern pattern;
  pattern.build(c.rate, c.framesPerPacket);
  ASSERT_EQ(pattern.patternLength(), c.length);
  std::vector<ULONG> slots;
  for (ULONG i = 0; i < c.length; ++i) {
    // next advances while patternEntry looks up by index. Their agreement from i = 0 on shows that
    // build leaves the read position at the start.
    const ULONG entry = pattern.next();
    EXPECT_EQ(entry, pattern.patternEntry(i));
    EXPECT_LE(entry, 1u);
    if (entry != 0) {
      slots.push_back(i);
    }
  }
  ASSERT_EQ(slots.size(), c.slots);
  EXPECT_EQ(slots.front(), 0u);
  // Zero stands for "no gap yet". With a single slot the loop below doesn't run and both values
  // stay 0, as the table expects. The gap across the wrap to the next cycle isn't measured.
  ULONG minGap = 0;
  ULONG maxGap = 0;
  for (size_t i = 1; i < slots.size(); ++i) {
    const ULONG gap = slots[i] - slots[i - 1];
    minGap = minGap == 0 || gap < minGap ? gap : minGap;
    maxGap = gap > maxGap ? gap : maxGap;
  }
  EXPECT_EQ(minGap, c.minGap);
  EXPECT_EQ(maxGap, c.maxGap);
  EXPECT_EQ(pattern.next(), 1u) << "the pattern starts again";
}

// The three 44100 Hz rows expect the same pattern for 8, 1 and 33 frames, so the packet size makes
// no difference there. 3000 Hz with 8 frames gives 375 packets a second, fewer than 500, so each
// of the 256 entries is a slot; a rate of 0 expects the same.
INSTANTIATE_TEST_SUITE_P(Rates, SlotPattern,
                         testing::Values(SlotCase{48000, 8, 12, 1, 0, 0}, SlotCase{48000, 10, 48, 5, 9, 10},
                                         SlotCase{44100, 8, 882, 81, 11, 12}, SlotCase{44100, 1, 882, 81, 11, 12},
                                         SlotCase{44100, 33, 882, 81, 11, 12}, SlotCase{96000, 8, 24, 1, 0, 0},
                                         SlotCase{48000, 2, 48, 1, 0, 0}, SlotCase{48000, 32, 3, 1, 0, 0},
                                         SlotCase{3000, 8, 256, 256, 1, 1}, SlotCase{0, 8, 256, 256, 1, 1}));

// Over a whole cycle the pattern gives one slot per 2 × packets-a-second / 1000 packets: 500 a second.
TEST(SlotPattern, GivesFiveHundredSlotsASecondOverAWholeCycle) {
  PacketRatePattern pattern;
  for (ULONG framesPerPacket : {2u, 4u, 8u, 10u, 16u, 32u}) {
    pattern.build(48000, framesPerPacket);
    ULONG slots = 0;
    for (ULONG i = 0; i < pattern.patternLength(); ++i) {
      slots += pattern.next();
    }
    // Multiplied out to avoid rounding in a division: for 10 frames, 5 × 4800 and 500 × 48 are
    // both 24000.
    EXPECT_EQ(slots * (48000 / framesPerPacket), PacketRatePattern::kSlotsPerSecond * pattern.patternLength())
        << framesPerPacket;
  }
}

TEST(SlotPattern, ConstructionBuilds44100AtEightFrames) {
  PacketRatePattern pattern;
  EXPECT_EQ(pattern.patternLength(), 882u);
  EXPECT_EQ(pattern.next(), 1u);
}

TEST(SlotTable, HoldsFourOnEveryEighthEntryBelow248AndWrapsAfter256Reads) {
  PacketRatePattern pattern;
  ULONG total = 0;
  for (ULONG i = 0; i < PacketRatePattern::kTableLength; ++i) {
    const ULONG entry = pattern.nextTableEntry();
    // Fours stand at 0, 8 and so on up to 240, which makes 31 of them; entry 248 would be next but
    // holds 3, leaving 225 threes.
    EXPECT_EQ(entry, i % 8 == 0 && i < 248 ? 4u : 3u) << i;
    total += entry;
  }
  EXPECT_EQ(total, 31u * 4u + 225u * 3u);
  // The 257th read is entry 0 again and the next one entry 1.
  EXPECT_EQ(pattern.nextTableEntry(), 4u);
  EXPECT_EQ(pattern.nextTableEntry(), 3u);
}

TEST(SlotTable, ResetRewindsTheTable) {
  PacketRatePattern pattern;
  // Nine reads stop just past the four at entry 8. Without the rewind, the next read would be
  // entry 9, a three, so the first check below would fail.
  for (ULONG i = 0; i < 9; ++i) {
    pattern.nextTableEntry();
  }
  pattern.reset(1);
  EXPECT_EQ(pattern.nextTableEntry(), 4u);
  EXPECT_EQ(pattern.nextTableEntry(), 3u);
}

}  // namespace
