// Many machine threads in virtual time, on independent and on shared objects: every wake-up arrives, and the
// clock never moves while a thread is runnable (a thread woken at a time still reads that time when it runs).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Mutex.h"
#include "machine/Process.h"
#include "machine/Semaphore.h"
#include "machine/Thread.h"
#include "machine/Wait.h"

namespace {

using machine::Clock;
using machine::Ticks;
using machine::WaitStatus;

constexpr int kPairs = 8;  // 16 threads on objects of their own
constexpr int kSharedThreads = 16;
constexpr int kRounds = 300;

// Counts what each thread saw that it must not have.
struct Faults {
  std::atomic<int> clockMovedWhileRunnable{0};
  std::atomic<int> wokeAtAnotherTime{0};
  std::atomic<int> mutexSharedByTwo{0};
};

// Yields the host processor a few times without waiting: the clock must stand meanwhile.
void holdStill(Faults& faults) {
  const Ticks before = Clock::now();
  for (int turn = 0; turn < 3; ++turn) {
    std::this_thread::yield();
  }
  if (Clock::now() != before) {
    ++faults.clockMovedWhileRunnable;
  }
}

struct Pair {
  machine::Event ping{machine::Event::Reset::Automatic, false};
  machine::Event pong{machine::Event::Reset::Automatic, false};
  std::atomic<Ticks> setAt{0};
};

// The producer sleeps a random while, notes the time and pings; the consumer, woken, must read that time.
std::uint32_t producer(Pair& pair, unsigned seed, Faults& faults) {
  std::mt19937 random(seed);
  for (int round = 0; round < kRounds; ++round) {
    const Ticks due = Clock::now() + 1 + static_cast<Ticks>(random() % 500);
    if (machine::sleepUntil(due).status != WaitStatus::Timeout || Clock::now() != due) {
      ++faults.wokeAtAnotherTime;
    }
    holdStill(faults);
    pair.setAt = Clock::now();
    pair.ping.set();
    machine::wait(pair.pong, machine::kNoDeadline);
  }
  return 0;
}

std::uint32_t consumer(Pair& pair, Faults& faults) {
  for (int round = 0; round < kRounds; ++round) {
    machine::wait(pair.ping, machine::kNoDeadline);
    if (Clock::now() != pair.setAt.load()) {
      ++faults.wokeAtAnotherTime;
    }
    holdStill(faults);
    pair.pong.set();
  }
  return 0;
}

struct Shared {
  machine::Mutex mutex;
  machine::Semaphore tokens{3, 3};
  std::vector<std::unique_ptr<machine::Event>> own;
  std::atomic<int> inside{0};
};

// Takes the shared mutex and a token together (a wait for all), or its own event or a token (a wait for any),
// with random time-outs; checks the mutex is held by one thread at a time.
std::uint32_t sharer(Shared& shared, int index, Faults& faults) {
  std::mt19937 random(1000u + static_cast<unsigned>(index));
  machine::Waitable* all[] = {&shared.mutex, &shared.tokens};
  machine::Waitable* any[] = {shared.own[index].get(), &shared.tokens};
  machine::Thread& self = machine::Thread::current();
  for (int round = 0; round < kRounds; ++round) {
    const Ticks due = Clock::now() + 1 + static_cast<Ticks>(random() % 300);
    const machine::WaitResult taken = machine::wait(all, machine::WaitType::All, due);
    if (taken.status == WaitStatus::Timeout && Clock::now() != due) {
      ++faults.wokeAtAnotherTime;
    }
    if (taken.status == WaitStatus::Signalled) {
      if (shared.inside.fetch_add(1) != 0) {
        ++faults.mutexSharedByTwo;
      }
      holdStill(faults);
      shared.inside.fetch_sub(1);
      shared.tokens.release(1);
      shared.mutex.release(self);
    }
    shared.own[(index + 1) % kSharedThreads]->set();
    const machine::WaitResult woken = machine::wait(any, machine::WaitType::Any, Clock::now() + 50);
    if (woken.status == WaitStatus::Signalled && woken.index == 1) {
      shared.tokens.release(1);
    }
  }
  return 0;
}

TEST(WaitStress, ThirtyTwoThreadsLoseNoWakeUpAndNeverSeeTheClockJumpEarly) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  Faults faults;
  std::vector<std::unique_ptr<Pair>> pairs;
  Shared shared;
  for (int at = 0; at < kSharedThreads; ++at) {
    shared.own.push_back(std::make_unique<machine::Event>(machine::Event::Reset::Automatic, false));
  }
  std::vector<std::shared_ptr<machine::Thread>> threads;
  const auto& process = machine::Process::defaultProcess();
  for (int at = 0; at < kPairs; ++at) {
    Pair& pair = *pairs.emplace_back(std::make_unique<Pair>());
    threads.push_back(
        machine::Thread::start(process, [&pair, at, &faults] { return producer(pair, 7u + at, faults); }));
    threads.push_back(machine::Thread::start(process, [&pair, &faults] { return consumer(pair, faults); }));
  }
  for (int at = 0; at < kSharedThreads; ++at) {
    threads.push_back(machine::Thread::start(process, [&shared, at, &faults] { return sharer(shared, at, faults); }));
  }
  for (const auto& thread : threads) {
    ASSERT_TRUE(thread);
    EXPECT_EQ(machine::wait(*thread, machine::kNoDeadline).status, WaitStatus::Signalled);
  }
  EXPECT_EQ(faults.clockMovedWhileRunnable.load(), 0);
  EXPECT_EQ(faults.wokeAtAnotherTime.load(), 0);
  EXPECT_EQ(faults.mutexSharedByTwo.load(), 0);
  EXPECT_EQ(shared.tokens.count(), 3);
}

}  // namespace
