// Virtual time for tests: kernel time-outs in milliseconds and ticks, and a fixture that runs its test in virtual
// time.
#pragma once

#include <gtest/gtest.h>

#include "machine/Clock.h"
#include "nt/KeTypes.h"

namespace testkit {

inline constexpr LONGLONG kTicksPerMs = machine::kTicksPerMillisecond;

// A relative kernel time-out of ms milliseconds.
inline LARGE_INTEGER relativeMs(LONGLONG ms) {
  LARGE_INTEGER time;
  time.QuadPart = -ms * kTicksPerMs;
  return time;
}

inline LARGE_INTEGER ticks(LONGLONG value) {
  LARGE_INTEGER time;
  time.QuadPart = value;
  return time;
}

// Runs a test in virtual time: waits that end do so at once, and a lost wake-up is a deadlock report.
class VirtualTimeTest : public ::testing::Test {
 protected:
  static machine::Ticks now() { return machine::Clock::now(); }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

}  // namespace testkit
