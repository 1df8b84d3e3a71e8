/*
 * Runs four machine threads under a seeded serial schedule and records which of them takes each
 * step. The same seed must give the same order again, and another seed a different one. Virtual
 * time keeps the timed waits independent of the host's speed. A schedule may only begin while no
 * other machine thread is runnable, which the death test checks.
 */
#include "machine/SerialSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace {

struct ScheduledRun {
  std::vector<int> order;  // which thread ran each step
  int mostAtOnce = 0;
};

// Four threads that note each step, yield, ping each other through events and sleep in virtual time.
ScheduledRun runWithSeed(std::uint64_t seed) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  ScheduledRun run;
  std::atomic<int> running{0};
  machine::Event relay(machine::Event::Reset::Automatic, false);
  machine::ScopedSerialSchedule serial(seed);
  std::vector<std::shared_ptr<machine::Thread>> threads;
  for (int index = 0; index < 4; ++index) {
    threads.push_back(machine::Thread::start(machine::Process::defaultProcess(), [&, index] {
      for (int step = 0; step < 6; ++step) {
        const int now = running.fetch_add(1) + 1;
        // Written by all four threads without a lock, as is order: this relies on the schedule
        // running one thread at a time.
        run.mostAtOnce = std::max(run.mostAtOnce, now);
        run.order.push_back(index);
        running.fetch_sub(1);
        if (step % 3 == 0) {
          relay.set();
        } else if (step % 3 == 1) {
          // The deadline ends the wait after 10 ticks when no ping is left to take, so no thread
          // hangs on the order chosen.
          machine::wait(relay, machine::Clock::now() + 10);
        } else {
          machine::yield();
        }
      }
      return 0u;
    }));
  }
  // The threads use this function's locals by reference, so all must end before it returns.
  for (const auto& thread : threads) {
    machine::wait(*thread, machine::kNoDeadline);
  }
  return run;
}

TEST(SerialSchedule, RunsOneThreadAtATimeInAnOrderItsSeedReplays) {
  const ScheduledRun first = runWithSeed(11);
  EXPECT_EQ(first.mostAtOnce, 1);
  EXPECT_EQ(first.order.size(), 24u);
  EXPECT_EQ(runWithSeed(11).order, first.order);
  EXPECT_NE(runWithSeed(12).order, first.order);
}

TEST(SerialSchedule, BeginningWhileAnotherThreadRunsIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
        std::atomic<bool> stop{false};
        auto busy = machine::Thread::start(machine::Process::defaultProcess(), [&] {
          // Never blocks, so this thread is still runnable when the schedule begins; stop stays
          // false because the process is expected to die there.
          while (!stop) {
          }
          return 0u;
        });
        machine::ScopedSerialSchedule serial(1);
      },
      "serial schedule begins while other machine threads are runnable");
}

}  // namespace
