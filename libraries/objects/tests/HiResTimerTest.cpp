/*
 * The timer is checked against a virtual clock that moves only when told to, so the readings are
 * exact.
 */
#include "objects/HiResTimer.h"

#include <gtest/gtest.h>

#include "machine/Clock.h"

namespace {

TEST(HiResTimer, MeasuresTheCounterInMicrosecondsAndNanoseconds) {
  const machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  HiResTimer timer;
  timer.init();
  timer.start();
  EXPECT_EQ(timer.elapsedMicroseconds(), 0);
  machine::Clock::advance(12345);
  // A tick is 100 ns, so 12345 ticks are 1234.5 microseconds; the microsecond reading drops the
  // half.
  EXPECT_EQ(timer.elapsedMicroseconds(), 1234);
  EXPECT_EQ(timer.elapsedNanoseconds(), 1234500u);
  EXPECT_EQ(timer.lapNanoseconds(), 1234500u);
  machine::Clock::advance(3 * machine::kTicksPerSecond);
  // Each lap restarts the measurement: this one holds the three seconds alone, without the earlier
  // 1234500 ns.
  EXPECT_EQ(timer.lapNanoseconds(), 3000000000u);
  EXPECT_EQ(timer.elapsedNanoseconds(), 0u);
}

}  // namespace
