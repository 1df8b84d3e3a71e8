/*
 * Checks the wait core: waits for any or all of several objects, deadlines, alerts, and how
 * events, mutexes and semaphores are taken and released. The fixture puts each test in virtual
 * time, where the clock advances only once no machine thread is runnable. Tests use this to order
 * threads: a sleep of one tick returns after the others have blocked, so the next signal meets a
 * thread already waiting. A deadline of Clock::now() turns a wait into a poll, and worker threads
 * pass their findings back through their exit codes.
 */
#include "machine/Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "machine/Clock.h"
#include "machine/Event.h"
#include "machine/Mutex.h"
#include "machine/Semaphore.h"
#include "machine/Thread.h"
#include "testing/MachineThreads.h"

namespace {

using machine::Clock;
using machine::ClockMode;
using machine::Event;
using machine::kNoDeadline;
using machine::Mutex;
using machine::Semaphore;
using machine::Thread;
using machine::WaitStatus;
using machine::WaitType;
using testkit::join;
using testkit::startMachineThread;

// Every wait test runs in virtual time: waits that should end do so at once, and a lost wake-up is a deadlock.
class WaitCore : public ::testing::Test {
 protected:
  // Lets every other machine thread run until it blocks (virtual time stands while any of them is runnable).
  static void letOthersBlock() { machine::sleepUntil(Clock::now() + 1); }

  // A member rather than a local, so virtual time begins before the test body and outlasts the
  // objects and threads declared in it.
  machine::ScopedClockMode mVirtualTime{ClockMode::Virtual};
};

TEST_F(WaitCore, WaitForAnyReportsTheLowestSignalledObject) {
  Event unset(Event::Reset::Manual, false);
  Event set(Event::Reset::Manual, true);
  Semaphore available(1, 1);
  // Objects 1 and 2 are both signalled; index 1 wins and the semaphore keeps its count of 1.
  machine::Waitable* objects[] = {&unset, &set, &available};
  const machine::WaitResult result = machine::wait(objects, WaitType::Any, Clock::now());
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  EXPECT_EQ(result.index, 1u);
  EXPECT_EQ(available.count(), 1) << "only the satisfying object is acquired";
}

TEST_F(WaitCore, WaitForAllTakesEveryObjectOrNone) {
  Semaphore semaphore(1, 5);
  Event automatic(Event::Reset::Automatic, false);
  machine::Waitable* objects[] = {&semaphore, &automatic};

  // The semaphore could be taken but the event could not, so the poll times out and must leave the
  // count at 1.
  EXPECT_EQ(machine::wait(objects, WaitType::All, Clock::now()).status, WaitStatus::Timeout);
  EXPECT_EQ(semaphore.count(), 1) << "a wait for all took part of its objects";

  automatic.set();
  const machine::WaitResult result = machine::wait(objects, WaitType::All, Clock::now());
  EXPECT_EQ(result.status, WaitStatus::Signalled);
  // A satisfied wait for all reports index 0, whichever object was signalled last.
  EXPECT_EQ(result.index, 0u);
  EXPECT_EQ(semaphore.count(), 0);
  EXPECT_FALSE(automatic.isSet());
}

TEST_F(WaitCore, ABlockedWaitForAllEndsOnlyWhenTheLastObjectIsSignalled) {
  Event first(Event::Reset::Manual, false);
  Event second(Event::Reset::Automatic, false);
  auto waiter = startMachineThread([&] {
    machine::Waitable* objects[] = {&first, &second};
    return static_cast<std::uint32_t>(machine::wait(objects, WaitType::All, kNoDeadline).status);
  });
  letOthersBlock();
  first.set();
  // Gives the waiter the chance to end wrongly on the first event alone; without this pause the
  // check below could pass before it had run.
  letOthersBlock();
  EXPECT_FALSE(waiter->hasEnded());
  second.set();
  join(*waiter);
  EXPECT_EQ(waiter->exitCode(), static_cast<std::uint32_t>(WaitStatus::Signalled));
  EXPECT_FALSE(second.isSet()) << "the satisfied wait did not take the automatic event";
}

TEST_F(WaitCore, WaitersOnOneObjectAreServedOldestFirst) {
  Event turn(Event::Reset::Automatic, false);
  std::vector<int> order;
  std::vector<std::shared_ptr<Thread>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(startMachineThread([&, i] {
      machine::wait(turn, kNoDeadline);
      order.push_back(i);
      return 0u;
    }));
    // Each waiter blocks before the next starts, which fixes the queue as 0, 1, 2.
    letOthersBlock();
  }
  for (int i = 0; i < 3; ++i) {
    // An automatic event releases one waiter per set and holds at most one signal, so each set is
    // followed by a pause in which its waiter runs.
    turn.set();
    letOthersBlock();
  }
  for (auto& waiter : waiters) {
    join(*waiter);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(WaitCore, DeadlineEndsAWaitAtExactlyItsTime) {
  Event never(Event::Reset::Manual, false);
  const machine::Ticks deadline = Clock::now() + 3 * machine::kTicksPerSecond;
  EXPECT_EQ(machine::wait(never, deadline).status, WaitStatus::Timeout);
  // Equality can be demanded because virtual time moves straight to the deadline; the three
  // seconds cost no real time.
  EXPECT_EQ(Clock::now(), deadline);
}

TEST_F(WaitCore, InvalidRequestsAreRefused) {
  // Signalled from the start, so the one valid case below ends as Signalled instead of timing out.
  Event event(Event::Reset::Manual, true);
  // One more than the limit. Repeating an object is allowed in a wait for any, so only the number
  // makes this request invalid.
  std::array<machine::Waitable*, machine::kMaximumWaitObjects + 1> tooMany;
  tooMany.fill(&event);
  machine::Waitable* withNull[] = {&event, nullptr};
  machine::Waitable* duplicate[] = {&event, &event};
  struct Case {
    const char* what;
    std::span<machine::Waitable* const> objects;
    WaitType type;
    WaitStatus expected;
  };
  const Case cases[] = {
      {"too many objects", tooMany, WaitType::Any, WaitStatus::Invalid},
      {"a null object", withNull, WaitType::Any, WaitStatus::Invalid},
      {"a duplicate in a wait for all", duplicate, WaitType::All, WaitStatus::Invalid},
      {"a wait for all of nothing", {}, WaitType::All, WaitStatus::Invalid},
      {"a duplicate in a wait for any", duplicate, WaitType::Any, WaitStatus::Signalled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(machine::wait(c.objects, c.type, Clock::now()).status, c.expected) << c.what;
  }
}

TEST_F(WaitCore, AlertsEndOnlyAlertableWaits) {
  Thread& self = Thread::current();
  // Sent while the thread is not waiting: the alert stays pending through the plain sleep and ends
  // the alertable one, which has no deadline of its own.
  self.alert(WaitStatus::Alerted);
  EXPECT_EQ(machine::sleepUntil(Clock::now() + 10).status, WaitStatus::Timeout) << "a plain wait took the alert";
  EXPECT_EQ(machine::sleepUntil(kNoDeadline, true).status, WaitStatus::Alerted);

  auto sleeper =
      startMachineThread([] { return static_cast<std::uint32_t>(machine::sleepUntil(kNoDeadline, true).status); });
  letOthersBlock();
  // Here the sleeper is already blocked; the status given to alert comes back as the result of its
  // wait.
  sleeper->alert(WaitStatus::UserApc);
  join(*sleeper);
  EXPECT_EQ(sleeper->exitCode(), static_cast<std::uint32_t>(WaitStatus::UserApc));
}

TEST_F(WaitCore, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  Mutex mutex;
  Thread& self = Thread::current();
  ASSERT_EQ(machine::wait(mutex, kNoDeadline).status, WaitStatus::Signalled);
  // The owner's second wait returns at once and raises the depth to 2, so two releases are needed
  // before the mutex is free.
  ASSERT_EQ(machine::wait(mutex, kNoDeadline).status, WaitStatus::Signalled);
  EXPECT_EQ(mutex.depth(), 2u);

  auto other = startMachineThread([&] {
    const bool released = mutex.release(Thread::current());
    const WaitStatus polled = machine::wait(mutex, Clock::now()).status;
    // The exit code is 1 only if the release was refused and the poll timed out as well.
    return static_cast<std::uint32_t>(!released && polled == WaitStatus::Timeout);
  });
  join(*other);
  EXPECT_EQ(other->exitCode(), 1u) << "a thread that does not own the mutex released or took it";

  EXPECT_TRUE(mutex.release(self));
  EXPECT_TRUE(mutex.isOwnedBy(self));
  EXPECT_TRUE(mutex.release(self));
  EXPECT_FALSE(mutex.isOwnedBy(self));
  // The two releases above took the depth from 2 to 0, so a third is refused even from the former
  // owner.
  EXPECT_FALSE(mutex.release(self));
}

TEST_F(WaitCore, AnEndingOwnerAbandonsItsMutexToTheNextWaiter) {
  Mutex mutex;
  Event owned(Event::Reset::Manual, false);
  auto owner = startMachineThread([&] {
    machine::wait(mutex, kNoDeadline);
    owned.set();
    return 0u;
  });
  // Makes sure the other thread has the mutex first; otherwise this thread could take it unowned
  // and see Signalled.
  ASSERT_EQ(machine::wait(owned, kNoDeadline).status, WaitStatus::Signalled);
  const machine::WaitResult taken = machine::wait(mutex, kNoDeadline);
  EXPECT_EQ(taken.status, WaitStatus::Abandoned);
  // Abandoned still grants ownership, so the taker must release the mutex as after a normal wait.
  EXPECT_TRUE(mutex.isOwnedBy(Thread::current()));
  EXPECT_TRUE(mutex.release(Thread::current()));
  EXPECT_EQ(machine::wait(mutex, kNoDeadline).status, WaitStatus::Signalled) << "abandonment is reported once";
  EXPECT_TRUE(mutex.release(Thread::current()));
  join(*owner);
}

TEST_F(WaitCore, AMutexDestroyedWhileOwnedLeavesItsOwnerClean) {
  auto owner = startMachineThread([] {
    auto mutex = std::make_unique<Mutex>(&Thread::current());
    // Destroyed while its creator still owns it: when the thread then ends, it must have no
    // abandoned mutex left to hand on. The test passes if the thread ends normally.
    mutex.reset();
    return 0u;
  });
  join(*owner);
}

TEST_F(WaitCore, SemaphoreRefusesAReleasePastItsMaximum) {
  Semaphore semaphore(1, 2);
  std::int32_t previous = -1;
  // 1 + 2 would exceed the maximum of 2, so nothing is added, not even the one that would fit;
  // previous is still filled in.
  EXPECT_FALSE(semaphore.release(2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(semaphore.count(), 1);
  EXPECT_FALSE(semaphore.release(0));
  EXPECT_TRUE(semaphore.release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(semaphore.count(), 2);
}

}  // namespace
