// Waits, semaphores, events and the unnamed mutex: every wait result of every primitive, in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "testing/MachineThreads.h"
#include "vncore/Event.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Semaphore.h"
#include "vncore/UserMutex.h"
#include "vncore/Wait.h"
#include "win32/Windows.h"

namespace {

using Core::Result;
using testkit::joinThread;
using testkit::nowMs;
using testkit::startThread;

// Supplies handles in each state a wait can meet and cleans them up afterwards. Time is virtual,
// so tests can compare elapsed milliseconds exactly.
class Waits : public ::testing::Test {
 protected:
  void TearDown() override {
    // The order matters: the holder threads wait for this event, so it is set before they are
    // joined. They still release their mutexes after that, so the handles are closed last.
    SetEvent(mRelease);
    for (HANDLE thread : mHolders) {
      joinThread(thread);
    }
    for (HANDLE handle : mHandles) {
      CloseHandle(handle);
    }
    CloseHandle(mRelease);
  }

  // Hands the handle over to the fixture, which closes it in TearDown. A test must not close it as
  // well.
  HANDLE keep(HANDLE handle) {
    EXPECT_NE(handle, nullptr);
    mHandles.push_back(handle);
    return handle;
  }

  // A mutex that another thread owns until the test ends.
  HANDLE ownedElsewhere() {
    HANDLE mutex = keep(CreateMutexA(nullptr, FALSE, nullptr));
    HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Captures the handles by value, because the local variables are gone while this thread still
    // runs. The fixture itself is reached through this for mRelease.
    mHolders.push_back(startThread([=, this] {
      WaitForSingleObject(mutex, INFINITE);
      SetEvent(taken);
      WaitForSingleObject(mRelease, INFINITE);
      ReleaseMutex(mutex);
      return DWORD{0};
    }));
    // Waits until the other thread really owns the mutex. Without this the caller could take it
    // first and see success instead of a timeout.
    WaitForSingleObject(taken, INFINITE);
    CloseHandle(taken);
    return mutex;
  }

  // A mutex whose owner thread ended without releasing it.
  HANDLE abandoned() {
    HANDLE mutex = keep(CreateMutexA(nullptr, FALSE, nullptr));
    // The thread ends while it owns the mutex, which makes Windows report the next successful wait
    // as abandoned. Joining it first ensures that this has happened before the handle is returned.
    joinThread(startThread([=] { return WaitForSingleObject(mutex, INFINITE); }));
    return mutex;
  }

  HANDLE semaphore(LONG count) { return keep(CreateSemaphoreA(nullptr, count, 10, nullptr)); }
  HANDLE event(bool manual, bool set) { return keep(CreateEventA(nullptr, manual, set, nullptr)); }

  // Declared first, so virtual time is in force before the other members are built and stays so
  // until they are gone.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  HANDLE mRelease = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> mHolders;
  std::vector<HANDLE> mHandles;
};

TEST_F(Waits, EveryWaitResultOfWaitHandle) {
  // One row of the table: how to get the handle, how long to wait, and both the result and the
  // time it must take. A semaphore without a count and a limit of 25 gives Timeout after 25, while
  // an abandoned mutex with the same limit returns after 0.
  struct Case {
    const char* what;
    // A function instead of a handle, so each object and its helper thread come into being only
    // when their row is run.
    std::function<HANDLE()> make;
    LONG timeoutMs;
    Result expected;
    machine::Ticks elapsedMs;
  };
  const Case cases[] = {
      {"semaphore with a count", [&] { return semaphore(1); }, 0, Result::Success, 0},
      {"semaphore without a count, polled", [&] { return semaphore(0); }, 0, Result::Timeout, 0},
      {"semaphore without a count", [&] { return semaphore(0); }, 25, Result::Timeout, 25},
      {"manual event set", [&] { return event(true, true); }, 25, Result::Success, 0},
      {"manual event clear", [&] { return event(true, false); }, 25, Result::Timeout, 25},
      {"auto event set", [&] { return event(false, true); }, 0, Result::Success, 0},
      {"auto event clear", [&] { return event(false, false); }, 40, Result::Timeout, 40},
      {"free mutex", [&] { return keep(CreateMutexA(nullptr, FALSE, nullptr)); }, 0, Result::Success, 0},
      {"mutex owned by another thread", [&] { return ownedElsewhere(); }, 25, Result::Timeout, 25},
      {"abandoned mutex, polled", [&] { return abandoned(); }, 0, Result::Abandoned, 0},
      {"abandoned mutex", [&] { return abandoned(); }, 25, Result::Abandoned, 0},
      {"closed handle", [] { return CreateSemaphoreA(nullptr, 1, 1, nullptr); }, 0, Result::Failure, 0},
  };
  for (const Case& c : cases) {
    HANDLE handle = c.make();
    // The row that expects a failure needs a handle that is no longer open. It is made without
    // keep, so TearDown does not close it a second time.
    if (c.expected == Result::Failure) {
      CloseHandle(handle);
    }
    // Read after the handle is made, so that the work of the helper threads does not count as
    // waiting time.
    const machine::Ticks start = nowMs();
    EXPECT_EQ(Core::waitHandle(&handle, c.timeoutMs), c.expected) << c.what;
    EXPECT_EQ(nowMs() - start, c.elapsedMs) << c.what;
  }
  // A handle variable that holds null and a missing pointer to one are different errors with
  // different results.
  HANDLE none = nullptr;
  EXPECT_EQ(Core::waitHandle(&none, 0), Result::NoHandle);
  EXPECT_EQ(Core::waitHandle(nullptr, 0), Result::BadArgument);
}

TEST_F(Waits, AnyNegativeTimeoutOfWaitHandleWaitsWithoutLimit) {
  // Each value has to wait out the 300 ms until the release. If one were taken as an error or as a
  // poll, both the result and the elapsed time would differ.
  for (LONG timeout : {-1, -5, -1000}) {
    HANDLE handle = semaphore(0);
    const machine::Ticks start = nowMs();
    HANDLE releaser = startThread([=] {
      Sleep(300);
      return DWORD{ReleaseSemaphore(handle, 1, nullptr) ? 0u : 1u};
    });
    EXPECT_EQ(Core::waitHandle(&handle, timeout), Result::Success) << timeout;
    EXPECT_EQ(nowMs() - start, 300) << timeout;
    joinThread(releaser);
  }
}

TEST_F(Waits, CloseHandleKeepsTheWordAndClearHandleEmptiesIt) {
  const std::size_t before = testkit::openHandles();
  HANDLE handle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // Closing ends the handle but leaves its old value in the variable, so the next wait fails on a
  // stale handle. Only clearHandle makes the variable null, and then the wait reports NoHandle.
  Core::closeHandle(&handle);
  EXPECT_EQ(testkit::openHandles(), before);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::Failure);
  Core::clearHandle(&handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::NoHandle);
  // The variable is null by now. These three calls return nothing to check and only have to come
  // back.
  Core::closeHandle(&handle);
  Core::closeHandle(nullptr);
  Core::clearHandle(nullptr);
}

TEST_F(Waits, SemaphoreArgumentsCountsAndMaximum) {
  // A recognisable value that is never used as a handle. It shows that a refused create leaves the
  // caller's variable as it was.
  HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(Core::createSemaphore(nullptr, 0), Result::BadArgument);
  EXPECT_EQ(Core::createSemaphore(&handle, -1), Result::BadArgument);
  EXPECT_EQ(handle, reinterpret_cast<HANDLE>(0x1234));
  EXPECT_EQ(Core::releaseSemaphore(nullptr), Result::NoHandle);

  // A count of 2 lets two polls through and stops the third. One release then lets exactly one
  // more through.
  ASSERT_EQ(Core::createSemaphore(&handle, 2), Result::Success);
  keep(handle);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::Success);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::Success);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::Timeout);
  EXPECT_EQ(Core::releaseSemaphore(handle), Result::Success);
  EXPECT_EQ(Core::waitHandle(&handle, 0), Result::Success);

  HANDLE full = nullptr;
  // Starts with the count already at the maximum, so a single release is one too many and must
  // fail.
  ASSERT_EQ(Core::createSemaphore(&full, Core::SemaphoreMaximum), Result::Success);
  keep(full);
  EXPECT_EQ(Core::releaseSemaphore(full), Result::Failure) << "released past the maximum";
}

TEST_F(Waits, VnSemaphoreOwnsItsHandle) {
  const std::size_t before = testkit::openHandles();
  {
    // A negative count leaves the object without a handle, and its operations report that. The
    // count of before + 1 further down shows that only the second semaphore opened one.
    Core::VnSemaphore refused(-1);
    EXPECT_EQ(refused.handle(), nullptr);
    EXPECT_EQ(refused.wait(0), Result::NoHandle);
    EXPECT_EQ(refused.release(), Result::NoHandle);

    Core::VnSemaphore semaphore(1);
    EXPECT_EQ(testkit::openHandles(), before + 1);
    EXPECT_EQ(semaphore.wait(0), Result::Success);
    // The first wait used up the only count, so this one runs its full 15 ms.
    EXPECT_EQ(semaphore.wait(15), Result::Timeout);
    HANDLE releaser = startThread([&] {
      Sleep(20);
      return DWORD{semaphore.release() == Result::Success ? 0u : 1u};
    });
    // Virtual time stands still until this thread waits too, so the releaser's 20 ms are measured
    // in full although it was started earlier.
    const machine::Ticks start = nowMs();
    EXPECT_EQ(semaphore.wait(Core::NoTimeout), Result::Success);
    EXPECT_EQ(nowMs() - start, 20);
    joinThread(releaser);
  }
  EXPECT_EQ(testkit::openHandles(), before);
}

TEST_F(Waits, EventOperationsByKind) {
  // One operation and its expected result. The steps of a case run in order on the same event, so
  // each depends on the state left by the one before.
  struct Step {
    const char* what;
    std::function<Result(Core::Event&)> operation;
    Result expected;
  };
  const auto set = [](Core::Event& e) { return e.set(); };
  const auto reset = [](Core::Event& e) { return e.reset(); };
  // A wait with no time limit to use up shows whether the event is set. On an auto-reset event a
  // successful poll also clears it, so a second poll times out.
  const auto poll = [](Core::Event& e) { return e.wait(0); };
  struct Case {
    const char* kind;
    std::function<void(Core::Event&)> make;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"auto-reset",
       [](Core::Event& e) { e.create(false, false); },
       {{"poll clear", poll, Result::Timeout},
        {"set", set, Result::Success},
        {"poll set", poll, Result::Success},
        {"poll after the wait took it", poll, Result::Timeout},
        {"reset", reset, Result::WrongState}}},
      {"auto-reset created set",
       [](Core::Event& e) { e.create(false, true); },
       {{"poll", poll, Result::Success}, {"poll again", poll, Result::Timeout}}},
      {"manual-reset",
       [](Core::Event& e) { e.create(true, false); },
       {{"set", set, Result::Success},
        {"poll", poll, Result::Success},
        {"poll stays set", poll, Result::Success},
        {"reset", reset, Result::Success},
        {"poll after reset", poll, Result::Timeout}}},
      {"never created",
       [](Core::Event&) {},
       {{"set", set, Result::WrongState},
        {"reset", reset, Result::WrongState},
        {"poll", poll, Result::NoHandle},
        {"timeout below -1", [](Core::Event& e) { return e.wait(-5); }, Result::BadArgument}}},
      {"closed",
       [](Core::Event& e) {
         // Created set, so a set state that survived the close would show up as a successful poll
         // instead of NoHandle.
         e.create(true, true);
         e.close();
       },
       {{"set", set, Result::WrongState}, {"reset", reset, Result::WrongState}, {"poll", poll, Result::NoHandle}}},
  };
  for (const Case& c : cases) {
    Core::Event event;
    c.make(event);
    for (const Step& step : c.steps) {
      EXPECT_EQ(step.operation(event), step.expected) << c.kind << ": " << step.what;
    }
  }
}

TEST_F(Waits, EventWaitTakesOnlyMinusOneAsNoLimit) {
  Core::Event event;
  ASSERT_EQ(event.create(true, false), Result::Success);
  // Unlike Core::waitHandle, which takes any negative number as no limit, the event refuses all
  // but -1.
  EXPECT_EQ(event.wait(-5), Result::BadArgument);
  EXPECT_EQ(event.wait(-2), Result::BadArgument);
  // This start serves both measurements: the timeout ends at 30, and the setter's 70 on top of it
  // make 100.
  const machine::Ticks start = nowMs();
  EXPECT_EQ(event.wait(30), Result::Timeout);
  EXPECT_EQ(nowMs() - start, 30);
  HANDLE setter = startThread([&] {
    Sleep(70);
    return DWORD{event.set() == Result::Success ? 0u : 1u};
  });
  EXPECT_EQ(event.wait(Core::NoTimeout), Result::Success);
  EXPECT_EQ(nowMs() - start, 100);
  joinThread(setter);
}

TEST_F(Waits, EventClosesItsHandleWhenItGoes) {
  const std::size_t before = testkit::openHandles();
  {
    Core::Event event;
    event.create(false, false);
    // The second create must close the handle of the first, and the event takes on the new kind.
    // Two open handles here would mean that one was lost.
    event.create(true, false);
    EXPECT_TRUE(event.isManualReset());
    EXPECT_EQ(testkit::openHandles(), before + 1) << "a second create kept the first handle";
  }
  EXPECT_EQ(testkit::openHandles(), before);
}

// Uses the base fixture for virtual time, and adds a way to try the mutex from another thread.
// That is needed because the owner can take it again, so a try from the owning thread says nothing
// about whether it is free.
class UserMutexes : public Waits {
 protected:
  // Runs call on another thread and returns its result.
  template <class Call>
  static auto elsewhere(Call call) {
    // The result type needs a default value, as the variable exists before the call has run.
    decltype(call()) result{};
    // Capturing by reference works because the thread is joined before the function returns. The
    // join also makes sure that the result has been written before it is read.
    joinThread(startThread([&] {
      result = call();
      return DWORD{0};
    }));
    return result;
  }
};

TEST_F(UserMutexes, WithoutAHandleNothingWaits) {
  Core::UserMutex mutex;
  EXPECT_FALSE(mutex.isValid());
  EXPECT_EQ(mutex.lock(), Result::NoHandle);
  EXPECT_FALSE(mutex.tryLock());
  // There is no result to check: without a handle the call just has to return.
  mutex.unlock();
}

TEST_F(UserMutexes, OwnerMayTakeItAgainAndOthersWait) {
  Core::UserMutex mutex;
  ASSERT_EQ(mutex.create(), Result::Success);
  EXPECT_EQ(mutex.lock(), Result::Success);
  // The owner takes the mutex a second time without waiting. Each take needs its own unlock, so
  // after the first unlock other threads are still shut out.
  EXPECT_TRUE(mutex.tryLock());
  EXPECT_FALSE(elsewhere([&] { return mutex.tryLock(); }));
  mutex.unlock();
  EXPECT_FALSE(elsewhere([&] { return mutex.tryLock(); })) << "one unlock freed a mutex taken twice";
  mutex.unlock();

  ASSERT_EQ(mutex.lock(), Result::Success);
  std::atomic<machine::Ticks> acquiredAt{0};
  HANDLE waiter = startThread([&] {
    const Result result = mutex.lock();
    acquiredAt = nowMs();
    mutex.unlock();
    return DWORD{result == Result::Success ? 0u : 1u};
  });
  const machine::Ticks start = nowMs();
  // The sleep ends only once the waiter is blocked in lock, so the waiter gets the mutex exactly
  // 30 ms after start and not before.
  Sleep(30);
  mutex.unlock();
  joinThread(waiter);
  EXPECT_EQ(acquiredAt.load() - start, 30);
  mutex.close();
  EXPECT_FALSE(mutex.isValid());
}

TEST_F(UserMutexes, AnAbandonedMutexIsAcquired) {
  // One way to take the mutex. tryLock answers with a plain true, while lock returns Abandoned. In
  // both cases the caller is the owner afterwards and has to unlock.
  struct Case {
    const char* how;
    std::function<bool(Core::UserMutex&)> take;
  };
  const Case cases[] = {
      {"tryLock", [](Core::UserMutex& m) { return m.tryLock(); }},
      {"lock", [](Core::UserMutex& m) { return m.lock() == Result::Abandoned; }},
  };
  for (const Case& c : cases) {
    Core::UserMutex mutex;
    ASSERT_EQ(mutex.create(), Result::Success);
    // Takes the mutex on a thread that ends without an unlock, which leaves it abandoned.
    joinThread(startThread([&] { return DWORD{mutex.lock() == Result::Success ? 0u : 1u}; }));
    EXPECT_TRUE(c.take(mutex)) << c.how;
    // Being refused on another thread proves that the caller really owns the mutex, and was not
    // just told so.
    EXPECT_FALSE(elsewhere([&] { return mutex.tryLock(); })) << c.how << ": the caller does not own it";
    mutex.unlock();
    EXPECT_TRUE(elsewhere([&] {
      const bool taken = mutex.tryLock();
      // Releases on the thread that took it. If that thread ended as the owner, the mutex would be
      // abandoned once more.
      mutex.unlock();
      return taken;
    })) << c.how
        << ": the unlock did not free it";
    mutex.close();
  }
}

}  // namespace
