/*
 * Checks that the performance counter, interrupt time, system time and tick count all follow the
 * one machine clock, and that the finest timer resolution requested by the drivers is in force.
 * The first test advances virtual time by hand; the second acts as two drivers through
 * DriverScope, since a request belongs to the current driver.
 */
#include "nt/KeTime.h"

#include <gtest/gtest.h>

#include "nt/DriverContext.h"
#include "nt/KernelTimeSettings.h"
#include "testing/VirtualTime.h"

namespace {

class KeTime : public testkit::VirtualTimeTest {};

TEST_F(KeTime, EveryClockFollowsTheMachineClock) {
  LARGE_INTEGER frequency{};
  const LARGE_INTEGER before = KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  const ULONGLONG interruptBefore = KeQueryInterruptTime();
  // Three seconds at 10,000,000 ticks each make the 30,000,000 expected below.
  machine::Clock::advance(3 * machine::kTicksPerSecond);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - before.QuadPart, 30'000'000);
  EXPECT_EQ(KeQueryInterruptTime() - interruptBefore, 30'000'000u);

  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  EXPECT_EQ(system.QuadPart, nt::kBootSystemTime + static_cast<LONGLONG>(KeQueryInterruptTime()));
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  // Only whole increments count: 30,000,000 / 156,250 = 192 ticks for three seconds.
  EXPECT_EQ(ticks.QuadPart, static_cast<LONGLONG>(KeQueryInterruptTime() / KeQueryTimeIncrement()));
  EXPECT_EQ(KeQueryTimeIncrement(), 156'250u);
}

TEST(ExSetTimerResolution, TheFinestRequestOfAllDriversHolds) {
  const nt::DriverId first = nt::registerDriver("resolution one", nullptr);
  const nt::DriverId second = nt::registerDriver("resolution two", nullptr);
  const ULONG before = nt::timerResolution();
  {
    nt::DriverScope scope(first);
    EXPECT_EQ(ExSetTimerResolution(10'000, TRUE), 10'000u);
  }
  {
    nt::DriverScope scope(second);
    EXPECT_EQ(ExSetTimerResolution(1'000, TRUE), 5'000u) << "kept to the finest resolution";
    // The second driver now asks for 20,000, but the first still holds 10,000, which is finer.
    EXPECT_EQ(ExSetTimerResolution(20'000, TRUE), 10'000u) << "a driver's second request replaces its first";
  }
  {
    nt::DriverScope scope(first);
    // With the first request withdrawn, the second driver's 20,000 remains.
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), 20'000u);
  }
  {
    nt::DriverScope scope(second);
    EXPECT_EQ(ExSetTimerResolution(0, FALSE), before);
  }
}

}  // namespace
