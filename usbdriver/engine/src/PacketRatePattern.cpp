// The ZV unit's slot table and slot pattern.
#include "engine/PacketRatePattern.h"

#include <cstdint>

namespace {

constexpr ULONG kDefaultFramesPerPacket = 8;
constexpr ULONG kMinFramesPerPacket = 2;
constexpr ULONG kMaxFramesPerPacket = 32;
constexpr std::int64_t kAccumulatorUnit = 1000;
// Slot counts per table entry: 4 on every 8th entry below 248, else 3.
constexpr ULONG kWideEntryEvery = 8;
constexpr ULONG kWideEntriesEnd = 248;

}  // namespace

PacketRatePattern::PacketRatePattern() {
  reset(0);
  build(44100, kDefaultFramesPerPacket);
}

void PacketRatePattern::reset(UCHAR /*flag*/) {
  mTablePosition = 0;
  for (ULONG i = 0; i < kTableLength; ++i) {
    mMidiByteBudget[i] = i % kWideEntryEvery == 0 && i < kWideEntriesEnd ? 4 : 3;
  }
}

void PacketRatePattern::build(ULONG rate, ULONG framesPerPacket) {
  if (framesPerPacket < kMinFramesPerPacket || framesPerPacket > kMaxFramesPerPacket) {
    framesPerPacket = kDefaultFramesPerPacket;
  }
  const std::int64_t packetsPerSecond = rate / framesPerPacket;
  // Accumulator units given up per slot packet: 1000 slots per step / 1000 packets, 500 slots a second.
  const std::int64_t step = packetsPerSecond * kAccumulatorUnit / kSlotsPerSecond;
  for (ULONG& entry : mPattern) {
    entry = 0;
  }
  mPatternLength = 0;
  if (step < kAccumulatorUnit) {
    mPatternLength = kTableLength;
    for (ULONG i = 0; i < mPatternLength; ++i) {
      mPattern[i] = 1;
    }
  } else {
    std::int64_t accumulator = kAccumulatorUnit;
    do {
      if (accumulator > 0) {
        mPattern[mPatternLength] = 1;
        accumulator -= step;
      }
      ++mPatternLength;
      accumulator += kAccumulatorUnit;
    } while (accumulator != 0 && mPatternLength < kMaxPatternLength);
    if (mPatternLength < kMaxPatternLength) {
      ++mPatternLength;
    }
  }
  // The next read starts again at entry 0.
  mPatternPosition = mPatternLength;
}

ULONG PacketRatePattern::next() {
  if (mPatternPosition >= mPatternLength) {
    mPatternPosition = 0;
  }
  return mPattern[mPatternPosition++];
}

ULONG PacketRatePattern::nextTableEntry() {
  return mMidiByteBudget[mTablePosition++];
}
