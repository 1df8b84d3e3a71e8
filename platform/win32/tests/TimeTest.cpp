// Sleep, the performance counter and the timer period on the machine clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "machine/Clock.h"
#include "testing/MachineThreads.h"
#include "win32/TimerPeriods.h"
#include "win32/Windows.h"

namespace {

using testkit::startThread;

// Reads the performance counter as one number, in ticks of 100 nanoseconds: the frequency checked
// below is 10,000,000 a second.
LONGLONG counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

TEST(Time, TheCounterCountsMachineTicks) {
  LARGE_INTEGER frequency{};
  ASSERT_EQ(QueryPerformanceFrequency(&frequency), TRUE);
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  EXPECT_EQ(QueryPerformanceCounter(nullptr), FALSE);
  EXPECT_EQ(QueryPerformanceFrequency(nullptr), FALSE);

  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const LONGLONG before = counter();
  // One machine tick is one counter step. The exact comparison holds only because virtual time
  // stands still between the two reads.
  machine::Clock::advance(12345);
  EXPECT_EQ(counter() - before, 12345);
}

// Time is taken on two clocks: the virtual one must move by the full sleep, while the steady clock
// of the host must show less than a second.
TEST(Time, TenSleepsOfTwoSecondsTakeTwentyVirtualSecondsAndAlmostNoRealTime) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const auto realStart = std::chrono::steady_clock::now();
  const LONGLONG start = counter();
  for (int i = 0; i < 10; ++i) {
    Sleep(2000);
  }
  // 10 sleeps of 2 s are 20 s, or 200,000,000 ticks.
  EXPECT_EQ(counter() - start, 20 * 10'000'000LL);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));
}

// The longer sleeper is started first, so the order of waking cannot simply follow the order of
// starting.
TEST(Time, SleepersWakeInTheOrderOfTheirDeadlines) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const LONGLONG start = counter();
  std::atomic<LONGLONG> longWoke{0}, shortWoke{0};
  HANDLE sleepers[] = {startThread([&] {
                         Sleep(300);
                         longWoke = counter();
                         return DWORD{0};
                       }),
                       startThread([&] {
                         Sleep(100);
                         shortWoke = counter();
                         return DWORD{0};
                       })};
  // With TRUE the wait ends only when both threads have, so both wake times are stored before they
  // are read.
  EXPECT_EQ(WaitForMultipleObjects(2, sleepers, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(shortWoke.load() - start, 100 * 10'000);
  EXPECT_EQ(longWoke.load() - start, 300 * 10'000);
  // The sleeps overlap: the clock ends at 300 ms, not at the sum of 400 ms.
  EXPECT_EQ(counter() - start, 300 * 10'000);
  for (HANDLE sleeper : sleepers) {
    CloseHandle(sleeper);
  }
}

// A yielding thread is still able to run, so the clock must not jump ahead to the sleeper's
// deadline at 1000 ms, however often it yields.
TEST(Time, YieldingDoesNotLetVirtualTimePass) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  HANDLE sleeper = startThread([] {
    Sleep(1000);
    return DWORD{0};
  });
  const LONGLONG start = counter();
  for (int i = 0; i < 100; ++i) {
    Sleep(0);
    EXPECT_EQ(SwitchToThread(), TRUE);
  }
  EXPECT_EQ(counter(), start);
  // The nearest deadline is now this wait's own. Time moves 10 ms, or 100,000 ticks, and stops
  // there with the sleeper still asleep.
  EXPECT_EQ(WaitForSingleObject(sleeper, 10), WAIT_TIMEOUT);
  EXPECT_EQ(counter() - start, 10 * 10'000);
  EXPECT_EQ(WaitForSingleObject(sleeper, INFINITE), WAIT_OBJECT_0);
  // The rest of the sleep passes in the second wait, for a total of 1000 ms since start.
  EXPECT_EQ(counter() - start, 1000 * 10'000);
  CloseHandle(sleeper);
}

TEST(Time, RealTimeSleepTakesAtLeastItsTime) {
  machine::ScopedClockMode realTime(machine::ClockMode::Real);
  const LONGLONG start = counter();
  Sleep(20);
  // Only a lower bound is checked, because a real scheduler may wake the thread late. 20 ms are
  // 200,000 ticks.
  EXPECT_GE(counter() - start, 20 * 10'000);
}

// Periods begun as 5, 1, 1 read back as 1, 1, 5: sorted, with duplicates kept. Each end removes
// one matching entry, so ending 1 once leaves 1 and 5. Every successful begin is paired with an
// end, which leaves the record empty again.
TEST(Time, TimerPeriodsAreRecorded) {
  EXPECT_EQ(timeBeginPeriod(5), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(win32::activeTimerPeriods(), (std::vector<UINT>{1, 1, 5}));
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(win32::activeTimerPeriods(), (std::vector<UINT>{1, 5}));
  // 7 was never begun, so there is nothing to end. The periods 0 and 1,000,001 are out of range
  // and add no entry.
  EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeBeginPeriod(1'000'001), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(5), TIMERR_NOERROR);
  EXPECT_TRUE(win32::activeTimerPeriods().empty());
}

TEST(Time, TimeGetTimeCountsMachineMilliseconds) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const DWORD before = timeGetTime();
  machine::Clock::advance(250 * machine::kTicksPerMillisecond);
  // Unsigned subtraction gives 250 even if the millisecond count wraps between the two reads.
  EXPECT_EQ(timeGetTime() - before, 250u);
}

}  // namespace
