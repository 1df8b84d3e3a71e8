/*
 * Models an audio clock that runs a few parts per million off its nominal rate, counted in 125
 * microsecond bus slots. Frame counts are differences of running totals from slot 0, so rounding
 * does not build up over time.
 */
#include "hardware/DeviceClock.h"

#include <algorithm>

namespace hardware {

namespace {

inline constexpr ULONG64 kMillion = 1'000'000;
inline constexpr ULONG64 kSlotsPerSecond = 8000;

}  // namespace

// Forms the 128-bit product from 32-bit halves, then divides it bit by bit. c must be non-zero and
// at most 2^63, and the quotient must fit 64 bits.
ULONG64 mulDivFloor(ULONG64 a, ULONG64 b, ULONG64 c) {
  const ULONG64 aLow = a & 0xFFFFFFFF, aHigh = a >> 32;
  const ULONG64 bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
  const ULONG64 lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
  const ULONG64 middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFF) + (highLow & 0xFFFFFFFF);
  const ULONG64 low = (lowLow & 0xFFFFFFFF) | (middle << 32);
  const ULONG64 high = aHigh * bHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
  ULONG64 remainder = 0;
  ULONG64 quotient = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const ULONG64 next = bit >= 64 ? (high >> (bit - 64)) & 1 : (low >> bit) & 1;
    remainder = (remainder << 1) | next;
    if (remainder >= c) {
      remainder -= c;
      if (bit < 64) {
        quotient |= ULONG64{1} << bit;
      }
    }
  }
  return quotient;
}

DeviceClock::DeviceClock(ULONG rate, LONG ppm) : mRate(rate), mPpm(std::clamp(ppm, -kMostPpm, kMostPpm)) {}

ULONG64 DeviceClock::scaled() const {
  return ULONG64{mRate} * static_cast<ULONG64>(static_cast<LONG64>(kMillion) + mPpm);
}

ULONG64 DeviceClock::framesBefore(ULONG64 slot) const {
  return mulDivFloor(slot, scaled(), kSlotsPerSecond * kMillion);
}

ULONG DeviceClock::framesIn(ULONG64 slot, ULONG slots) const {
  // At 44100 Hz, 8 slots hold 44.1 frames: nine calls in a row give 44 and the tenth 45.
  return static_cast<ULONG>(framesBefore(slot + slots) - framesBefore(slot));
}

ULONG64 DeviceClock::fixedRate(ULONG unitsPerSecond, ULONG fractionBits) const {
  return mulDivFloor(scaled(), ULONG64{1} << std::min<ULONG>(fractionBits, 32),
                     ULONG64{std::max<ULONG>(unitsPerSecond, 1)} * kMillion);
}

}  // namespace hardware
