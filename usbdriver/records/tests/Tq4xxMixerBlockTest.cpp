/*
 * Checks the defaults that init writes into a TQ4xx_UI block, then how the block reacts to
 * changes: clamping, the rate rules between the two effect words, and the guard that holds back
 * repeated observer calls. Further tests copy one block to another and look at raw byte offsets,
 * since the layout matters as well as the values. The last two step a GainMatrix towards a target
 * without any block. Each test builds its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "records/Tq4xxMixerBlock.h"

namespace {

// The block has no observer, so tests that count notifications call init themselves.
std::unique_ptr<TQ4xx_UI> initialised(bool stereo = false) {
  auto block = std::make_unique<TQ4xx_UI>();
  block->init(nullptr, nullptr, stereo);
  return block;
}

// Reads the low byte first: bytes 0x00, 0x40 give 0x4000.
std::uint16_t word16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

TEST(Tq4xxMixerBlock, InitGivesTheDefaultsInTheirPlaces) {
  const auto block = initialised();
  EXPECT_EQ(block->mFlags, 0u);
  EXPECT_EQ(block->mNotifyGuard, 0u);
  EXPECT_EQ(block->mInitialised, 1u);
  EXPECT_EQ(block->mWord376, -1);
  const std::int32_t modes[] = {0, 1, 2, 127, 64};
  for (std::size_t i = 0; i < TQ4xx_UI::kModeWords; ++i) {
    EXPECT_EQ(block->mModeWords[i], modes[i]) << i;
  }
  const std::int32_t strip[] = {0, 0, 0, 2, 0, 15, 120};
  for (std::size_t s = 0; s < TQ4xx_UI::kStrips; ++s) {
    EXPECT_EQ(block->mStrips[s].mOwner, TQ4xx_UI::kOwnedMark);
    for (std::size_t p = 0; p < 7; ++p) {
      // Strip 4 differs from the shared row in one place: its parameter 5 starts at 0 instead of
      // 15.
      EXPECT_EQ(block->mStrips[s].mParameters[p], s == 4 && p == 5 ? 0 : strip[p]) << s << "/" << p;
    }
  }
  EXPECT_EQ(block->mEffect1.mParameters[5], 55);
  EXPECT_EQ(block->mEffect2[0].mParameters[1], 75);
  EXPECT_EQ(block->mEffect2[1].mParameters[0], 2);
  EXPECT_EQ(block->mEffect3.mParameters[0], -64);
  EXPECT_EQ(block->mEffect4.mParameters[4], 4);
  EXPECT_EQ(block->mEffect5.mParameters[0], 42);
  EXPECT_EQ(block->mEffect6.mParameters[0], 1);
  EXPECT_EQ(block->mPremixer.at(3, 3), GainMatrix::kUnity);
  EXPECT_EQ(block->mPremixer.at(3, 2), 0);
  // The braces make a temporary, so EXPECT_EQ, which takes its arguments by reference, binds to a
  // copy and not to the member itself.
  EXPECT_EQ(std::int64_t{block->mBusRows[0][5]}, GainMatrix::kUnity);
  EXPECT_EQ(std::int64_t{block->mBusRows[0][6]}, 0);
  EXPECT_EQ(std::int64_t{block->mBusRows[1][0]}, 0);
  EXPECT_EQ(std::int64_t{block->mBusRows[1][1]}, GainMatrix::kUnity);
  for (const std::size_t offset : {40, 42, 48, 54}) {
    EXPECT_EQ(word16(block->mMixerData, offset), 0x4000) << offset;
  }
  EXPECT_EQ(block->mMixerData[56], 0x24);
  EXPECT_EQ(block->mObserverFunction, 0u);
}

TEST(Tq4xxMixerBlock, StereoInitSetsTheStereoModeWordsAndByte) {
  const auto block = initialised(true);
  EXPECT_EQ(block->mMixerData[56], 0x10);
  EXPECT_EQ(block->mModeWords[0], 0);
  EXPECT_EQ(block->mModeWords[1], 0);
  EXPECT_EQ(block->mModeWords[2], 1);
}

TEST(Tq4xxMixerBlock, SettersClampToTheParameterLimits) {
  auto block = initialised();
  struct Case {
    std::int32_t value, stored;
  };
  // The limits here are -32 and 0: -40 rises to the lower one, 5 drops to the upper one, and -7
  // lies between them and stays.
  for (const Case c : {Case{-40, -32}, Case{5, 0}, Case{-7, -7}}) {
    EXPECT_EQ(block->setParameter(block->mEffect4, 0, c.value), c.stored) << c.value;
  }
  EXPECT_EQ(block->setParameter(block->mEffect1, 5, 10), 32);
  EXPECT_EQ(block->setParameter(block->mEffect3, 0, 0), -24);
  EXPECT_EQ(block->setParameter(block->mStrips[2], 5, 99), 30);
  // Parameters without a setter, and indices past the part, change nothing.
  EXPECT_EQ(block->setParameter(block->mStrips[2], 6, 1), 0);
  // The 0 returned above is not the stored value: the default 120 is still in place.
  EXPECT_EQ(block->mStrips[2].mParameters[6], 120);
  EXPECT_EQ(block->setParameter(block->mEffect6, 1, 1), 0);
}

TEST(Tq4xxMixerBlock, EffectWordsFollowTheRateRules) {
  auto block = initialised();
  EXPECT_EQ(block->setEffectA(3, 192000), 0);
  // Gives B a value first, so that the 0 read back below shows the 96000 call for A clearing it.
  block->setEffectB(4, 48000);
  EXPECT_EQ(block->setEffectA(3, 96000), 3);
  EXPECT_EQ(block->getEffectB(), 0);
  block->setEffectA(8, 48000);
  // At 48000 both words can be non-zero, but with B at 5 the 8 requested for A reads back as 7.
  EXPECT_EQ(block->setEffectB(5, 48000), 5);
  EXPECT_EQ(block->getEffectA(), 7);
  // Rate 0: no rules.
  EXPECT_EQ(block->setEffectA(8, 0), 8);
  EXPECT_EQ(block->setEffectB(0, 384000), 0);
}

// Stands in for a client: the context pointer leads the static callback back to its log, and
// acknowledge is the answer it returns.
struct ObserverLog {
  int calls = 0;
  bool acknowledge = false;
  static bool hear(void* context, TQ4xx_UI*) {
    auto* log = static_cast<ObserverLog*>(context);
    ++log->calls;
    return log->acknowledge;
  }
};

// An unacknowledged call leaves the guard set, which silences later changes; an acknowledged one
// lets the next change through. init itself does not notify.
TEST(Tq4xxMixerBlock, ObserverHearsOnceUntilItAcknowledges) {
  ObserverLog log;
  auto block = std::make_unique<TQ4xx_UI>();
  block->init(&ObserverLog::hear, &log, false);
  EXPECT_EQ(log.calls, 0);
  block->setParameter(block->mEffect5, 0, 1);
  block->setParameter(block->mEffect5, 0, 2);
  EXPECT_EQ(log.calls, 1);
  // Without this reset the guard left by the first call would hold back the next two changes, and
  // the count would stay at 1.
  block->mNotifyGuard = 0;
  log.acknowledge = true;
  block->setParameter(block->mEffect5, 0, 3);
  block->setParameter(block->mEffect5, 0, 4);
  EXPECT_EQ(log.calls, 3);
}

// A guard left set with nobody to acknowledge it would hold back later notifications.
TEST(Tq4xxMixerBlock, WithoutObserverTheGuardIsClearedAgain) {
  auto block = initialised();
  block->setParameter(block->mEffect5, 0, 1);
  EXPECT_EQ(block->mNotifyGuard, 0u);
}

// assignParameters takes effects, strips and mode words but leaves the premixer and mixer bytes
// alone; assignAll brings those too. Owner marks, observer and flags stay the destination's own
// under both.
TEST(Tq4xxMixerBlock, AssignCopiesParametersButNotOwnersOrObserver) {
  auto destination = initialised();
  auto source = initialised(true);
  source->mEffect3.mParameters[2] = 99;
  source->mEffect3.mOwner = 0x12345678;
  source->mStrips[1].mParameters[0] = 7;
  // Written straight into the array to get past the limit; after assignAll the destination reads
  // kMaxGain, not four times that.
  source->mPremixer.mGain[0][1] = GainMatrix::kMaxGain * 4;
  source->mMixerData[0] = 0xAB;
  source->mObserverFunction = 0xDEAD;
  source->mFlags = 0x80000000;
  TQ4xx_UI::assignParameters(*destination, *source);
  EXPECT_EQ(destination->mEffect3.mParameters[2], 99);
  EXPECT_EQ(destination->mStrips[1].mParameters[0], 7);
  EXPECT_EQ(destination->mModeWords[2], 1);
  EXPECT_EQ(destination->mPremixer.at(0, 1), 0);
  EXPECT_EQ(destination->mMixerData[0], 0);
  TQ4xx_UI::assignAll(*destination, *source);
  EXPECT_EQ(destination->mPremixer.at(0, 1), GainMatrix::kMaxGain);
  EXPECT_EQ(destination->mMixerData[0], 0xAB);
  EXPECT_EQ(destination->mEffect3.mOwner, TQ4xx_UI::kOwnedMark);
  EXPECT_EQ(destination->mObserverFunction, 0u);
  EXPECT_EQ(destination->mFlags, 0u);
}

TEST(Tq4xxMixerBlock, ExportCarriesNoObserver) {
  ObserverLog log;
  auto block = std::make_unique<TQ4xx_UI>();
  block->init(&ObserverLog::hear, &log, false);
  auto copy = std::make_unique<TQ4xx_UI>();
  block->exportTo(*copy);
  EXPECT_EQ(copy->mObserverFunction, 0u);
  EXPECT_EQ(copy->mObserverContext, 0u);
  // The comparison ends where the observer fields begin, because the copy must match the block up
  // to there but has its observer zeroed.
  EXPECT_EQ(std::memcmp(copy.get(), block.get(), offsetof(TQ4xx_UI, mObserverFunction)), 0);
}

// The words are stored low byte first: 0x01020304 puts 0x04 at 1100 and 0x01 at 1103, and the top
// byte of the next word lands at 1107.
TEST(Tq4xxMixerBlock, EffectWordsSitAtTheirBlockOffsets) {
  auto block = initialised();
  block->setSendEffect(0x01020304);
  block->setDynamicsEffect(0x06000000);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.get());
  EXPECT_EQ(bytes[1100], 0x04);
  EXPECT_EQ(bytes[1103], 0x01);
  EXPECT_EQ(bytes[1107], 0x06);
  EXPECT_EQ(block->sendEffect(), 0x01020304u);
}

TEST(GainMatrix, RampReachesUnityInSixteenthsAndEndsOnIt) {
  GainMatrix live{};
  GainMatrix target{};
  live.clear();
  target.setIdentity();
  int calls = 0;
  std::int64_t previous = 0;
  // The limit of 1000 ends the loop if a ramp never arrives at unity.
  while (live.at(0, 0) != GainMatrix::kUnity && calls < 1000) {
    GainMatrix::rampTowards(live, target);
    // Integer division gives 0 once less than 16 is left; the ramp must then jump to the target,
    // or it would stall just short of it.
    const std::int64_t step = (GainMatrix::kUnity - previous) / 16;
    EXPECT_EQ(live.at(0, 0), step != 0 ? previous + step : GainMatrix::kUnity) << calls;
    previous = live.at(0, 0);
    ++calls;
  }
  EXPECT_EQ(calls, 204);
  EXPECT_EQ(live.at(0, 1), 0);
}

TEST(GainMatrix, RampDownwardsTruncatesTowardsZero) {
  GainMatrix live{};
  GainMatrix target{};
  live.clear();
  target.clear();
  live.mGain[2][3] = 33;
  target.mGain[2][3] = 0;
  GainMatrix::rampTowards(live, target);
  // The difference of -33 divided by 16 truncates to -2, so 33 becomes 31; rounding down would
  // give -3 and 30.
  EXPECT_EQ(live.at(2, 3), 31);
  live.mGain[2][3] = -GainMatrix::kMaxGain;
  target.mGain[2][3] = GainMatrix::kMaxGain;
  GainMatrix::rampTowards(live, target);
  // The widest swing, from one gain limit to the other, still moves by a sixteenth of the whole
  // distance, 2 * kMaxGain.
  EXPECT_EQ(live.at(2, 3), -GainMatrix::kMaxGain + 2 * GainMatrix::kMaxGain / 16);
}

}  // namespace
