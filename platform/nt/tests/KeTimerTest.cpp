/*
 * Checks when kernel timers expire, what they signal and which DPC they queue, all in virtual
 * time. The fixture ties one timer to recordExpiry, which notes each expiry in Expiries on the DPC
 * thread. The tests let time pass by sleeping or waiting and compare the notes with exact tick
 * values. The death tests cover timers that are freed or initialised again while set, and a
 * negative period.
 */
#include "nt/KeTimer.h"

#include <gtest/gtest.h>

#include <vector>

#include "nt/Irql.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "nt/KernelTimeSettings.h"
#include "nt/Pool.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::kTicksPerMs;
using testkit::relativeMs;
using testkit::ticks;

// When each expiry's DPC ran, and the expiry time it was given.
struct Expiries {
  // The three vectors grow together, so one index stands for the same expiry in each.
  std::vector<machine::Ticks> ranAt;
  std::vector<LONGLONG> systemTimes;
  std::vector<KIRQL> irqls;
};

VOID recordExpiry(PKDPC, PVOID context, PVOID argument1, PVOID argument2) {
  auto* expiries = static_cast<Expiries*>(context);
  expiries->ranAt.push_back(static_cast<machine::Ticks>(KeQueryInterruptTime()));
  LARGE_INTEGER systemTime;
  // The expiry's system time arrives split over the two DPC arguments, the low half in the first
  // and the signed high half in the second.
  systemTime.u.LowPart = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(argument1));
  systemTime.u.HighPart = static_cast<LONG>(reinterpret_cast<LONG_PTR>(argument2));
  expiries->systemTimes.push_back(systemTime.QuadPart);
  expiries->irqls.push_back(KeGetCurrentIrql());
}

// Blocking the thread is what lets virtual time move on. ASSERT_EQ needs a function that returns
// void, and a failure leaves only this function, not the test.
void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = relativeMs(ms);
  ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
}

class KeTimer : public testkit::VirtualTimeTest {
 protected:
  KeTimer() {
    KeInitializeTimer(&mTimer);
    KeInitializeDpc(&mDpc, recordExpiry, &mExpiries);
  }
  ~KeTimer() override {
    // Cancelling comes first so that no new expiry can queue the DPC; the flush then waits for one
    // already queued. In the other order the DPC could still run after mExpiries is gone.
    KeCancelTimer(&mTimer);
    KeFlushQueuedDpcs();
  }

  KTIMER mTimer;
  KDPC mDpc;
  Expiries mExpiries;
};

TEST_F(KeTimer, ARelativeTimerFiresItsDpcAndSignalsAtItsDueTime) {
  const machine::Ticks start = now();
  // The return value tells whether the timer was already set, which a newly initialised one is
  // not.
  EXPECT_FALSE(KeSetTimer(&mTimer, relativeMs(50), &mDpc));
  EXPECT_FALSE(KeReadStateTimer(&mTimer));
  EXPECT_EQ(KeWaitForSingleObject(&mTimer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(now() - start, 50 * kTicksPerMs);
  EXPECT_TRUE(KeReadStateTimer(&mTimer));
  // The timer's signal and its DPC are separate, so the end of the wait does not prove that the
  // DPC has run.
  KeFlushQueuedDpcs();
  ASSERT_EQ(mExpiries.ranAt.size(), 1u);
  EXPECT_EQ(mExpiries.ranAt[0], start + 50 * kTicksPerMs);
  EXPECT_EQ(mExpiries.systemTimes[0], nt::kBootSystemTime + start + 50 * kTicksPerMs);
  EXPECT_EQ(mExpiries.irqls[0], DISPATCH_LEVEL);
  EXPECT_FALSE(KeCancelTimer(&mTimer)) << "a timer that fired once is no longer set";
}

TEST_F(KeTimer, AnAbsoluteDueTimeIsSystemTime) {
  LARGE_INTEGER due;
  KeQuerySystemTime(&due);
  const machine::Ticks start = now();
  // A positive due time is absolute and a negative one is relative to now.
  due.QuadPart += 30 * kTicksPerMs;
  KeSetTimer(&mTimer, due, &mDpc);
  sleepMs(40);
  ASSERT_EQ(mExpiries.ranAt.size(), 1u);
  EXPECT_EQ(mExpiries.ranAt[0], start + 30 * kTicksPerMs);
}

TEST_F(KeTimer, APeriodicTimerFiresEveryPeriodUntilCancelled) {
  const machine::Ticks start = now();
  KeSetTimerEx(&mTimer, relativeMs(10), 10, &mDpc);
  // Expiries fall at 10, 20, 30, 40 and 50 ms. Stopping at 55 keeps the cancel away from the
  // expiries at 50 and 60.
  sleepMs(55);
  EXPECT_TRUE(KeCancelTimer(&mTimer));
  // Long enough for five more expiries if the cancel had not worked.
  sleepMs(50);
  const std::vector<machine::Ticks> expected = {start + 10 * kTicksPerMs, start + 20 * kTicksPerMs,
                                                start + 30 * kTicksPerMs, start + 40 * kTicksPerMs,
                                                start + 50 * kTicksPerMs};
  EXPECT_EQ(mExpiries.ranAt, expected);
}

TEST_F(KeTimer, ACancelledTimerNeitherFiresNorSignals) {
  KeSetTimer(&mTimer, relativeMs(20), &mDpc);
  EXPECT_TRUE(KeCancelTimer(&mTimer));
  EXPECT_FALSE(KeCancelTimer(&mTimer));
  sleepMs(30);
  EXPECT_TRUE(mExpiries.ranAt.empty());
  EXPECT_FALSE(KeReadStateTimer(&mTimer));
}

TEST_F(KeTimer, SettingASetTimerMovesItAndClearsItsState) {
  KeSetTimer(&mTimer, relativeMs(1), nullptr);
  sleepMs(2);
  EXPECT_TRUE(KeReadStateTimer(&mTimer));
  const machine::Ticks start = now();
  // The 1 ms timer has fired and is no longer set, hence FALSE, but it was still signalled until
  // this call cleared it.
  EXPECT_FALSE(KeSetTimer(&mTimer, relativeMs(10), &mDpc));
  EXPECT_FALSE(KeReadStateTimer(&mTimer));
  // This call finds the 10 ms setting still pending, hence TRUE, and replaces it, so the only
  // expiry comes at 25 ms.
  EXPECT_TRUE(KeSetTimer(&mTimer, relativeMs(25), &mDpc));
  sleepMs(30);
  ASSERT_EQ(mExpiries.ranAt.size(), 1u);
  EXPECT_EQ(mExpiries.ranAt[0], start + 25 * kTicksPerMs);
}

TEST_F(KeTimer, ADueTimeAlreadyPassedExpiresAtOnce) {
  const machine::Ticks start = now();
  // Zero is not negative, so it counts as an absolute system time, and one long past.
  KeSetTimer(&mTimer, ticks(0), &mDpc);
  EXPECT_EQ(KeWaitForSingleObject(&mTimer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  KeSetTimer(&mTimer, ticks(nt::kBootSystemTime), nullptr);
  EXPECT_EQ(KeWaitForSingleObject(&mTimer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // Neither wait needed virtual time to move.
  EXPECT_EQ(now(), start);
}

TEST_F(KeTimer, ASynchronizationTimerReleasesOneWait) {
  KeInitializeTimerEx(&mTimer, SynchronizationTimer);
  KeSetTimer(&mTimer, relativeMs(5), nullptr);
  sleepMs(5);
  EXPECT_TRUE(KeReadStateTimer(&mTimer));
  LARGE_INTEGER zero = ticks(0);
  // This poll takes the signal of the synchronization timer, which the state read below confirms;
  // a notification timer would stay signalled.
  EXPECT_EQ(KeWaitForSingleObject(&mTimer, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_FALSE(KeReadStateTimer(&mTimer));
}

TEST(KeTimerDeathTest, ASetTimerMustNotBeFreedOrInitialisedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* timer = static_cast<PKTIMER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), 0x726d6954));
        KeInitializeTimer(timer);
        KeSetTimer(timer, relativeMs(100), nullptr);
        ExFreePoolWithTag(timer, 0x726d6954);
      },
      "BUG CHECK 0x000000C7 TIMER_OR_DPC_INVALID\n    rule: freeing memory that holds a set timer\n"
      "    service: ExFreePoolWithTag");
  EXPECT_DEATH(
      {
        static KTIMER timer;
        KeInitializeTimer(&timer);
        KeSetTimer(&timer, relativeMs(100), nullptr);
        KeInitializeTimerEx(&timer, SynchronizationTimer);
      },
      "TIMER_OR_DPC_INVALID\n    rule: initialising a timer that is set\n    service: KeInitializeTimerEx");
  EXPECT_DEATH(
      {
        static KTIMER timer;
        KeInitializeTimer(&timer);
        KeSetTimerEx(&timer, relativeMs(1), -5, nullptr);
      },
      "rule: a timer period of -5 ms");
}

}  // namespace
