// The sample clock of a simulated streaming device, set against the bus clock: the device runs at its rate
// off by ppm parts per million, so over a span of bus time it moves the frames that its own clock counts,
// not the nominal ones. Positions on the bus are microframe slots: bus frame x 8 + microframe (a full-speed
// frame is 8 slots). The count is a function of the slot alone, so gaps in the traffic keep the phase.
#pragma once

#include "platform/WinTypes.h"

namespace hardware {

class DeviceClock {
 public:
  static constexpr LONG kMostPpm = 100000;
  static constexpr ULONG kSlotsPerFrame = 8;

  // ppm is clamped to +/- kMostPpm.
  DeviceClock(ULONG rate, LONG ppm);

  ULONG rate() const { return mRate; }
  LONG ppm() const { return mPpm; }
  // Device frames that the clock has counted before the start of slot.
  ULONG64 framesBefore(ULONG64 slot) const;
  // Device frames of the slots [slot, slot + slots).
  ULONG framesIn(ULONG64 slot, ULONG slots) const;
  // Device frames per unit of time (unitsPerSecond of them in a second) in fixed point with fractionBits
  // bits of fraction, rounded down: 10.14 per millisecond is fixedRate(1000, 14).
  ULONG64 fixedRate(ULONG unitsPerSecond, ULONG fractionBits) const;

 private:
  // rate x (10^6 + ppm): the device's frames per 10^6 seconds.
  ULONG64 scaled() const;

  ULONG mRate;
  LONG mPpm;
};

// floor(a x b / c) without overflow for c below 2^63, when the quotient fits 64 bits.
ULONG64 mulDivFloor(ULONG64 a, ULONG64 b, ULONG64 c);

}  // namespace hardware
