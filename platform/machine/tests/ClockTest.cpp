/*
 * Tests the clock in real and in virtual time. Virtual time stands still while a machine thread
 * can run; it moves by hand through advance, or jumps to the next deadline once the threads are
 * blocked. In real time a deadline fires without anyone waiting. Deadlines write to a log under
 * the dispatcher lock, and the real-time tests take that lock to read it because a firing could
 * happen at the same moment. Misuse and deadlock are checked as death tests.
 */
#include "machine/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "machine/Deadline.h"
#include "machine/DispatcherLock.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace {

using machine::Clock;
using machine::ClockMode;
using machine::ScopedClockMode;
using machine::Ticks;

constexpr Ticks kSecond = machine::kTicksPerSecond;

// Records the order in which deadlines fire and the clock reading at each.
struct Firing {
  int name;
  Ticks at;
};

// Firings need no lock of their own for the log, since expire runs with the dispatcher lock held.
// The clock is read inside the callback, so the entry shows the time as the deadline saw it. The
// log must outlive the deadline.
class RecordingDeadline final : public machine::Deadline {
 public:
  RecordingDeadline(int name, std::vector<Firing>& log) : mName(name), mLog(log) {}

 private:
  void expire(const machine::DispatcherLock& held) override { mLog.push_back({mName, Clock::now(held)}); }
  int mName;
  std::vector<Firing>& mLog;
};

// Takes the dispatcher lock itself, so a caller must not hold it: taking it twice in one thread is
// fatal. In real time the deadline may fire as soon as this returns.
void arm(machine::Deadline& deadline, Ticks due) {
  machine::DispatcherLock lock;
  deadline.arm(lock, due);
}

// Keeps the host processor busy without any platform wait.
void spinHostFor(std::chrono::milliseconds span) {
  // The host's steady clock runs on while virtual time stands still, so this loop ends in both
  // modes.
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void joinThread(machine::Thread& thread) {
  ASSERT_EQ(machine::wait(thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
}

TEST(Clock, ScopedModeSwitchesAndRestoresAndTimeStaysContinuous) {
  const ClockMode before = Clock::mode();
  Ticks frozen = 0;
  {
    ScopedClockMode virtualTime(ClockMode::Virtual);
    EXPECT_EQ(Clock::mode(), ClockMode::Virtual);
    frozen = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Clock::now(), frozen);
    {
      // Leaving this inner scope must bring back virtual time, the mode of the scope around it,
      // and not the mode from before the test.
      ScopedClockMode realTime(ClockMode::Real);
      EXPECT_GE(Clock::now(), frozen);
    }
    EXPECT_EQ(Clock::mode(), ClockMode::Virtual);
  }
  EXPECT_EQ(Clock::mode(), before);
  EXPECT_GE(Clock::now(), frozen);
}

TEST(Clock, AdvanceByHandFiresDeadlinesInDueOrderAtTheirDueTime) {
  ScopedClockMode virtualTime(ClockMode::Virtual);
  std::vector<Firing> log;
  RecordingDeadline late(1, log), early(2, log), middle(3, log), earlyToo(4, log), cancelled(5, log);
  const Ticks start = Clock::now();
  arm(late, start + 30);
  arm(early, start + 10);
  arm(middle, start + 20);
  // Due at the same tick as early but armed after it. The log must show 2 before 4: equal
  // deadlines fire in the order they were armed.
  arm(earlyToo, start + 10);
  arm(cancelled, start + 15);
  {
    machine::DispatcherLock lock;
    EXPECT_TRUE(cancelled.cancel(lock));
    EXPECT_FALSE(cancelled.cancel(lock));
  }

  // Passes the deadlines at +10 and +20 but not the one at +30. Each entry carries its own due
  // time, not the +25 at which the step ends.
  Clock::advance(25);
  EXPECT_EQ(Clock::now(), start + 25);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].name, 2);
  EXPECT_EQ(log[0].at, start + 10);
  EXPECT_EQ(log[1].name, 4);
  EXPECT_EQ(log[1].at, start + 10);
  EXPECT_EQ(log[2].name, 3);
  EXPECT_EQ(log[2].at, start + 20);

  // 25 + 5 reaches +30 exactly, so a deadline due at the new time itself fires.
  Clock::advance(5);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].name, 1);
  EXPECT_EQ(log[3].at, start + 30);
}

TEST(Clock, RealTimeFiresADeadlineWithoutAnyWait) {
  ScopedClockMode realTime(ClockMode::Real);
  std::vector<Firing> log;
  RecordingDeadline soon(1, log);
  const Ticks armedAt = Clock::now();
  arm(soon, armedAt + 20 * machine::kTicksPerMillisecond);
  // Waits up to 5000 pauses of a millisecond for a deadline 20 ms away, which leaves room for a
  // slow host. The lock is let go before each pause so that the deadline can fire.
  for (int poll = 0; poll < 5000; ++poll) {
    {
      machine::DispatcherLock lock;
      if (!log.empty()) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  machine::DispatcherLock lock;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].at, armedAt + 20 * machine::kTicksPerMillisecond);
}

TEST(Clock, RealTimeFiresADeadlineArmedAheadOfALaterOne) {
  ScopedClockMode realTime(ClockMode::Real);
  std::vector<Firing> log;
  RecordingDeadline late(1, log);
  RecordingDeadline soon(2, log);
  const Ticks armedAt = Clock::now();
  // The far deadline is armed first, so the clock may already be set for 600 seconds ahead when
  // the near one arrives and has to come first.
  arm(late, armedAt + 600 * kSecond);
  arm(soon, armedAt + 20 * machine::kTicksPerMillisecond);
  for (int poll = 0; poll < 5000; ++poll) {
    {
      machine::DispatcherLock lock;
      if (!log.empty()) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  machine::DispatcherLock lock;
  // Success shows that the far deadline was still pending.
  EXPECT_TRUE(late.cancel(lock));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, 2);
}

TEST(VirtualClock, AnIdleMachineJumpsToTheEarliestDeadlineFirst) {
  ScopedClockMode virtualTime(ClockMode::Virtual);
  std::vector<Firing> log;
  RecordingDeadline timer(1, log);
  const Ticks start = Clock::now();
  arm(timer, start + 2 * kSecond);
  // The only thread goes to sleep, so time jumps: first to +2 s, where the timer fires and reads
  // that time, then to +5 s, where the sleep ends.
  const machine::WaitResult slept = machine::sleepUntil(start + 5 * kSecond);
  EXPECT_EQ(slept.status, machine::WaitStatus::Timeout);
  EXPECT_EQ(Clock::now(), start + 5 * kSecond);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at, start + 2 * kSecond);
}

TEST(VirtualClock, StandsStillWhileAnotherThreadComputes) {
  ScopedClockMode virtualTime(ClockMode::Virtual);
  const Ticks start = Clock::now();
  std::atomic<Ticks> wokeAt{0};
  auto sleeper = machine::Thread::start(machine::Process::defaultProcess(), [&] {
    machine::sleepUntil(Clock::now() + kSecond);
    wokeAt = Clock::now();
    return 0u;
  });
  ASSERT_TRUE(sleeper);
  // Twenty rounds of 2 ms give the sleeper ample host time to block, yet time must not move, since
  // this thread has not waited. Only the join below lets it jump by a second.
  for (int i = 0; i < 20; ++i) {
    spinHostFor(std::chrono::milliseconds(2));
    ASSERT_EQ(Clock::now(), start) << "virtual time moved while this thread was runnable";
  }
  joinThread(*sleeper);
  EXPECT_EQ(wokeAt.load(), start + kSecond);
}

TEST(VirtualClock, StandsStillForAThreadThatHasNotRunYet) {
  ScopedClockMode virtualTime(ClockMode::Virtual);
  const Ticks start = Clock::now();
  std::atomic<Ticks> ranAt{-1};
  auto late = machine::Thread::start(machine::Process::defaultProcess(), [&] {
    // Spinning first lets the main thread fall asleep before the clock is read. Reading start then
    // shows that a thread counts as runnable from its creation.
    spinHostFor(std::chrono::milliseconds(30));
    ranAt = Clock::now();
    return 0u;
  });
  ASSERT_TRUE(late);
  machine::sleepUntil(start + kSecond);
  joinThread(*late);
  EXPECT_EQ(ranAt.load(), start);
}

TEST(VirtualClock, StandsStillForAWokenThreadThatHasNotRunYet) {
  ScopedClockMode virtualTime(ClockMode::Virtual);
  machine::Event go(machine::Event::Reset::Manual, false);
  std::atomic<Ticks> ranAt{-1};
  auto waiter = machine::Thread::start(machine::Process::defaultProcess(), [&] {
    machine::wait(go, machine::kNoDeadline);
    spinHostFor(std::chrono::milliseconds(30));
    ranAt = Clock::now();
    return 0u;
  });
  ASSERT_TRUE(waiter);
  machine::sleepUntil(Clock::now() + 1);  // returns once the waiter is blocked
  const Ticks setAt = Clock::now();
  // From here on the waiter counts as runnable, although it may not have run yet and then spins
  // for 30 ms. The sleep below must therefore not move time before the waiter has read it.
  go.set();
  machine::sleepUntil(setAt + kSecond);
  joinThread(*waiter);
  EXPECT_EQ(ranAt.load(), setAt);
}

TEST(VirtualClock, DeadlockIsReportedWithTheWaitingThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The main thread waits for stuck, and stuck for an event that is never set. Neither has a
  // deadline, so there is no time to jump to, and the report must name both waits.
  EXPECT_DEATH(
      {
        ScopedClockMode virtualTime(ClockMode::Virtual);
        machine::Event never(machine::Event::Reset::Manual, false);
        auto stuck = machine::Thread::start(machine::Process::defaultProcess(), [&] {
          machine::wait(never, machine::kNoDeadline);
          return 0u;
        });
        machine::wait(*stuck, machine::kNoDeadline);
      },
      "deadlock in virtual time.*waits for any of: thread.*waits for any of: event");
}

TEST(VirtualClock, SteppingByHandInRealTimeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScopedClockMode realTime(ClockMode::Real);
        Clock::advance(1);
      },
      "Clock::advance needs virtual time");
}

TEST(DispatcherLock, TakingItTwiceInOneThreadIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        machine::DispatcherLock outer;
        machine::DispatcherLock inner;
      },
      "dispatcher lock is taken twice");
}

}  // namespace
