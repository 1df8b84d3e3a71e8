// The machine clock: one monotonic clock for the whole simulated machine, counted in 100 ns ticks.
//
// Real time follows the host's monotonic clock. Virtual time is a discrete-event clock: it stands still while any
// machine thread is runnable, and when every machine thread is blocked in a platform wait it jumps to the earliest
// armed deadline (a wait's time-out, a timer) and fires it. When every machine thread waits and no deadline is armed,
// the machine reports a deadlock and aborts. A test may also step virtual time by hand (advance).
//
// Machine time is continuous across mode switches: a switch keeps the current reading and counts on from it.
#pragma once

#include <cstdint>
#include <limits>

namespace machine {

class DispatcherLock;

// Machine time and durations, in 100 ns units.
using Ticks = std::int64_t;

inline constexpr Ticks kTicksPerSecond = 10'000'000;
inline constexpr Ticks kTicksPerMillisecond = 10'000;
// A deadline that never comes: a wait without time-out.
inline constexpr Ticks kNoDeadline = std::numeric_limits<Ticks>::max();

enum class ClockMode { Real, Virtual };

class Clock {
 public:
  // Current machine time.
  static Ticks now();
  static Ticks now(const DispatcherLock& held);

  static ClockMode mode();
  // Switches between real and virtual time; machine time continues from its current reading.
  static void setMode(ClockMode mode);

  // Virtual time only (fatal in real time): moves the clock forward by ticks (>= 0), firing every deadline on the
  // way in the order of its due time, with the clock standing at that due time while it fires.
  static void advance(Ticks ticks);

  // now() + relative, saturating at kNoDeadline; a relative time <= 0 gives now().
  static Ticks deadlineAfter(Ticks relative);
};

// Chooses the clock mode for a scope (a test) and restores the previous mode at its end.
class ScopedClockMode {
 public:
  explicit ScopedClockMode(ClockMode mode);
  ~ScopedClockMode();
  ScopedClockMode(const ScopedClockMode&) = delete;
  ScopedClockMode& operator=(const ScopedClockMode&) = delete;

 private:
  ClockMode mPrevious;
};

}  // namespace machine
