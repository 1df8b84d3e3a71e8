/*
 * Checks KeWaitForEvent by status, by the time that passes and by what it logs, at passive, APC
 * and dispatch level. The table covers waits that end by themselves: tests with time-out 0,
 * time-outs, events already set and refused waits. A wait without limit on a clear event needs a
 * second thread to set it and has its own test. All tests share the fixture's event and virtual
 * clock, so elapsed times can be compared for equality.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "kernel/KeWaitForEvent.h"
#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"

namespace {

using machine::Clock;
using machine::kTicksPerMillisecond;
using machine::Ticks;

constexpr LONG kCallerId = 7;

// Waits run in virtual time, so a time-out passes at once and exactly.
class KeWaitForEventTest : public ::testing::Test {
 protected:
  KeWaitForEventTest() {
    KeInitializeEvent(&mEvent, NotificationEvent, FALSE);
    machine::LogSink::instance().clear();
  }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  // A notification event stays set after a wait has succeeded, so the table sets or clears it
  // before each case.
  KEVENT mEvent;
};

struct WaitCase {
  const char* what;
  KIRQL irql;
  // 0 only tests the event, -1 waits without limit.
  LONG timeoutMs;
  bool signalled;
  // A refused wait also gives STATUS_SUCCESS, though the event is clear and no time has passed.
  // The status alone therefore does not tell a caller that the event was set; only the log shows
  // the refusal.
  NTSTATUS status;
  Ticks elapsed;
  const char* log;  // null: nothing logged
};

TEST_F(KeWaitForEventTest, WaitsByIrqlAndTimeOut) {
  // Above passive level only time-out 0 is accepted. The refused cases use a clear event, so a
  // wait that was really carried out would give STATUS_TIMEOUT or not return at all.
  const WaitCase cases[] = {
      {"passive, test only", PASSIVE_LEVEL, 0, false, STATUS_TIMEOUT, 0, nullptr},
      {"passive, test a set event", PASSIVE_LEVEL, 0, true, STATUS_SUCCESS, 0, nullptr},
      {"passive, 5 ms", PASSIVE_LEVEL, 5, false, STATUS_TIMEOUT, 5 * kTicksPerMillisecond, nullptr},
      {"passive, 5 ms on a set event", PASSIVE_LEVEL, 5, true, STATUS_SUCCESS, 0, nullptr},
      {"passive, no limit on a set event", PASSIVE_LEVEL, -1, true, STATUS_SUCCESS, 0, nullptr},
      {"passive, beyond 32-bit ticks", PASSIVE_LEVEL, 300000, false, STATUS_TIMEOUT, 300000 * kTicksPerMillisecond,
       nullptr},
      {"passive, longest time-out", PASSIVE_LEVEL, 0x7FFFFFFF, false, STATUS_TIMEOUT,
       Ticks{0x7FFFFFFF} * kTicksPerMillisecond, nullptr},
      {"apc, test only", APC_LEVEL, 0, true, STATUS_SUCCESS, 0, nullptr},
      {"apc, 5 ms refused", APC_LEVEL, 5, false, STATUS_SUCCESS, 0,
       "KeWaitForEvent - invalid IRQ Level 1 / timeout 5 /ID 7"},
      {"dispatch, test only", DISPATCH_LEVEL, 0, false, STATUS_TIMEOUT, 0, nullptr},
      {"dispatch, test a set event", DISPATCH_LEVEL, 0, true, STATUS_SUCCESS, 0, nullptr},
      {"dispatch, 5 ms refused", DISPATCH_LEVEL, 5, false, STATUS_SUCCESS, 0,
       "KeWaitForEvent - invalid IRQ Level 2 / timeout 5 /ID 7"},
      {"dispatch, no limit refused", DISPATCH_LEVEL, -1, false, STATUS_SUCCESS, 0,
       "KeWaitForEvent - invalid IRQ Level 2 / timeout -1 /ID 7"},
  };
  for (const WaitCase& c : cases) {
    machine::LogSink::instance().clear();
    if (c.signalled) {
      KeSetEvent(&mEvent, 0, FALSE);
    } else {
      KeClearEvent(&mEvent);
    }
    KIRQL old = PASSIVE_LEVEL;
    if (c.irql > PASSIVE_LEVEL) {
      KeRaiseIrql(c.irql, &old);
    }
    // Read directly before the call, so the difference covers the wait alone.
    const Ticks start = Clock::now();
    EXPECT_EQ(KeWaitForEvent(&mEvent, c.timeoutMs, kCallerId), c.status) << c.what;
    EXPECT_EQ(Clock::now() - start, c.elapsed) << c.what;
    // Back to passive level before the next case, which sets up its event and raises the level
    // from there.
    if (c.irql > PASSIVE_LEVEL) {
      KeLowerIrql(old);
    }
    if (c.log != nullptr) {
      EXPECT_EQ(machine::LogSink::instance().text(), c.log) << c.what;
    } else {
      EXPECT_EQ(machine::LogSink::instance().text(), "") << c.what;
    }
  }
}

TEST_F(KeWaitForEventTest, AWaitWithoutLimitEndsWhenTheEventIsSet) {
  auto setter = machine::Thread::start(machine::Process::defaultProcess(), [this] {
    // The setter sleeps on the same virtual clock. The exact 7 ms below relies on that clock
    // standing still until the main thread has read its start time and begun to wait.
    machine::sleepUntil(Clock::deadlineAfter(7 * kTicksPerMillisecond));
    KeSetEvent(&mEvent, 1, FALSE);
    return 0u;
  });
  ASSERT_TRUE(setter);
  const Ticks start = Clock::now();
  EXPECT_EQ(KeWaitForEvent(&mEvent, -1, kCallerId), STATUS_SUCCESS);
  EXPECT_EQ(Clock::now() - start, 7 * kTicksPerMillisecond);
  // The setter uses mEvent through this, so it must have ended before the fixture is destroyed.
  ASSERT_EQ(machine::wait(*setter, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

}  // namespace
