/*
 * Checks the kernel waits: what a wait returns for each kind of object and what it takes, how
 * time-outs and alerts end it, how waits for any and for all differ, and which misuse ends in a
 * bug check. Objects builds the dispatcher objects in a requested state, with a helper thread
 * where another owner is needed, and cleans up in its destructor. Time is virtual, so durations
 * are compared exactly. Tests with several threads sleep for a moment to let the others reach
 * their waits, and join them before the shared objects go out of scope.
 */
#include "nt/KeWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "nt/KeSemaphore.h"
#include "nt/KeTime.h"
#include "nt/KeTimer.h"
#include "nt/KernelTimeSettings.h"
#include "nt/ObjectManager.h"
#include "nt/PsThread.h"
#include "nt/SpinLock.h"
#include "nt/SystemObjects.h"
#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::join;
using testkit::kTicksPerMs;
using testkit::relativeMs;
using testkit::startMachineThread;
using testkit::ticks;

// Tests the object without blocking. A success still takes what a wait takes, so polling twice can
// give two different results.
NTSTATUS poll(PVOID object) {
  LARGE_INTEGER zero = ticks(0);
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &zero);
}

// A null time-out means no limit, so another thread must signal the object unless it is signalled
// already.
NTSTATUS waitForever(PVOID object) {
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
}

// Sleeps in virtual time, which also gives other machine threads the chance to run up to their
// next wait.
void sleepMs(LONGLONG ms) {
  LARGE_INTEGER interval = relativeMs(ms);
  ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
}

// Every kind of dispatcher object, in driver storage, and the helper threads that hold some of them.
class Objects {
 public:
  // Everything starts unsignalled except the mutex, which starts free.
  Objects() {
    KeInitializeEvent(&mNotification, NotificationEvent, FALSE);
    KeInitializeEvent(&mSynchronization, SynchronizationEvent, FALSE);
    KeInitializeEvent(&mRelease, NotificationEvent, FALSE);
    KeInitializeSemaphore(&mSemaphore, 0, 4);
    KeInitializeMutex(&mMutex, 1);
    KeInitializeTimer(&mTimer);
  }

  ~Objects() {
    // Helpers may be waiting for mRelease, so it is set before the join; otherwise the join would
    // not return. The join must come before the members go away, because the helpers use them.
    KeSetEvent(&mRelease, 0, FALSE);
    if (mHelper) {
      join(*mHelper);
    }
    // Gives back each level that the test thread took; a count of 2 leads to two releases.
    while (mOwnMutexLevels-- > 0) {
      KeReleaseMutex(&mMutex, FALSE);
    }
    // The timer lives in this object, so it must not be set any more when the storage goes.
    KeCancelTimer(&mTimer);
    if (mThreadObject != nullptr) {
      ObDereferenceObject(mThreadObject);
    }
  }

  // Like the other functions of this kind, it brings its object into the requested state and
  // returns the address in the form that the wait functions take.
  PVOID notification(bool set) {
    if (set) {
      KeSetEvent(&mNotification, 0, FALSE);
    }
    return &mNotification;
  }
  PVOID synchronization(bool set) {
    if (set) {
      KeSetEvent(&mSynchronization, 0, FALSE);
    }
    return &mSynchronization;
  }
  // The count starts at 0 and has a limit of 4, so a single call may ask for up to 4.
  PVOID semaphore(LONG count) {
    if (count > 0) {
      KeReleaseSemaphore(&mSemaphore, 0, count, FALSE);
    }
    return &mSemaphore;
  }
  // The mutex: free, held by a helper thread until the end, or abandoned by a helper that ended holding it.
  enum class MutexState { free, heldByOther, abandoned };
  // The helper takes the mutex, reports this through mNotification and then either waits for
  // mRelease or ends as the owner. As mNotification stays set afterwards, the same Objects cannot
  // also offer a clear notification event.
  PVOID mutex(MutexState state) {
    if (state != MutexState::free) {
      const bool keep = state == MutexState::heldByOther;
      mHelper = startMachineThread([this, keep] {
        waitForever(&mMutex);
        KeSetEvent(&mNotification, 0, FALSE);
        if (keep) {
          waitForever(&mRelease);
          KeReleaseMutex(&mMutex, FALSE);
        }
        return 0u;
      });
      // Without this wait the caller could reach the mutex before the helper and find it free.
      waitForever(&mNotification);
      if (!keep) {
        // The mutex counts as abandoned only once its owner has ended, so the join is needed here.
        // The reset then leaves the destructor nothing to join.
        join(*mHelper);
        mHelper.reset();
      }
    }
    return &mMutex;
  }
  PVOID timer(TIMER_TYPE type, bool expired) {
    // Initialising again changes the timer's type, which is allowed only while the timer is not
    // set.
    KeInitializeTimerEx(&mTimer, type);
    if (expired) {
      KeSetTimer(&mTimer, relativeMs(1), nullptr);
      // Sleeping 2 ms passes the due time of 1 ms, so the timer has expired on return.
      sleepMs(2);
    }
    return &mTimer;
  }
  // The helper does nothing but wait for mRelease, so it counts as running until that event is
  // set, either here or in the destructor.
  PVOID thread(bool ended) {
    mHelper = startMachineThread([this] {
      waitForever(&mRelease);
      return 0u;
    });
    if (ended) {
      KeSetEvent(&mRelease, 0, FALSE);
      join(*mHelper);
    }
    // As a driver holds a thread object: with a reference of the object manager.
    mThreadObject = nt::referenceObject(mHelper);
    return mThreadObject;
  }

  // Levels of mutex ownership the test thread took in the case, released at the end.
  int mOwnMutexLevels = 0;

 private:
  KEVENT mNotification;
  KEVENT mSynchronization;
  KEVENT mRelease;
  KSEMAPHORE mSemaphore;
  KMUTEX mMutex;
  KTIMER mTimer;
  std::shared_ptr<machine::Thread> mHelper;
  PVOID mThreadObject = nullptr;
};

class KeWait : public testkit::VirtualTimeTest {};

// Each case polls its object twice from the test thread. The first result shows whether the object
// was signalled, the second whether the first poll used the signal up. A semaphore with count 1
// gives success and then a time-out, while with count 2 both polls succeed.
TEST_F(KeWait, EachObjectGivesItsResultAndTakesWhatItShould) {
  using MutexState = Objects::MutexState;
  struct Case {
    const char* what;
    // Runs on a new Objects for each case and returns the object to poll.
    std::function<PVOID(Objects&)> prepare;
    NTSTATUS first;
    NTSTATUS second;  // a second poll shows what the first one took
    // Counts the polls that give the test thread the mutex. It is 2 for the abandoned mutex as
    // well, since STATUS_ABANDONED also grants ownership.
    int mutexLevels = 0;
  };
  const Case cases[] = {
      {"notification event, set", [](Objects& o) { return o.notification(true); }, STATUS_SUCCESS, STATUS_SUCCESS},
      {"notification event, clear", [](Objects& o) { return o.notification(false); }, STATUS_TIMEOUT, STATUS_TIMEOUT},
      {"synchronization event, set", [](Objects& o) { return o.synchronization(true); }, STATUS_SUCCESS,
       STATUS_TIMEOUT},
      {"synchronization event, clear", [](Objects& o) { return o.synchronization(false); }, STATUS_TIMEOUT,
       STATUS_TIMEOUT},
      {"semaphore, count 1", [](Objects& o) { return o.semaphore(1); }, STATUS_SUCCESS, STATUS_TIMEOUT},
      {"semaphore, count 2", [](Objects& o) { return o.semaphore(2); }, STATUS_SUCCESS, STATUS_SUCCESS},
      {"semaphore, count 0", [](Objects& o) { return o.semaphore(0); }, STATUS_TIMEOUT, STATUS_TIMEOUT},
      {"mutex, free: its owner enters again", [](Objects& o) { return o.mutex(MutexState::free); }, STATUS_SUCCESS,
       STATUS_SUCCESS, 2},
      {"mutex, held by another thread", [](Objects& o) { return o.mutex(MutexState::heldByOther); }, STATUS_TIMEOUT,
       STATUS_TIMEOUT},
      {"mutex, abandoned: reported once", [](Objects& o) { return o.mutex(MutexState::abandoned); }, STATUS_ABANDONED,
       STATUS_SUCCESS, 2},
      {"timer, not set", [](Objects& o) { return o.timer(NotificationTimer, false); }, STATUS_TIMEOUT, STATUS_TIMEOUT},
      {"notification timer, expired", [](Objects& o) { return o.timer(NotificationTimer, true); }, STATUS_SUCCESS,
       STATUS_SUCCESS},
      {"synchronization timer, expired", [](Objects& o) { return o.timer(SynchronizationTimer, true); }, STATUS_SUCCESS,
       STATUS_TIMEOUT},
      {"thread, running", [](Objects& o) { return o.thread(false); }, STATUS_TIMEOUT, STATUS_TIMEOUT},
      {"thread, ended", [](Objects& o) { return o.thread(true); }, STATUS_SUCCESS, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // Built anew in each round, so no state carries over, and destroyed at the end of the round,
    // which also ends the helper.
    Objects objects;
    PVOID object = c.prepare(objects);
    // Tells the destructor how many releases are due after the two polls below.
    objects.mOwnMutexLevels = c.mutexLevels;
    EXPECT_EQ(poll(object), c.first) << c.what;
    EXPECT_EQ(poll(object), c.second) << c.what << ", polled again";
  }
}

TEST_F(KeWait, ATimeOutEndsTheWaitAtExactlyItsMachineTime) {
  Objects objects;
  PVOID event = objects.notification(false);
  const machine::Ticks start = now();
  LARGE_INTEGER relative = relativeMs(5);
  // Nothing signals the event, so the clock runs on to the time-out and stands at exactly 5 ms.
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &relative), STATUS_TIMEOUT);
  EXPECT_EQ(now() - start, 5 * kTicksPerMs);

  LARGE_INTEGER absolute;
  KeQuerySystemTime(&absolute);
  // An absolute time-out is a system time: 7 ms from now, which makes 12 ms since the start.
  absolute.QuadPart += 7 * kTicksPerMs;
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
  EXPECT_EQ(now() - start, 12 * kTicksPerMs);

  // The machine's boot time is already behind, so this wait must end without moving the clock.
  LARGE_INTEGER past = ticks(nt::kBootSystemTime);
  EXPECT_EQ(KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
  EXPECT_EQ(now() - start, 12 * kTicksPerMs) << "an absolute time already passed only tests the object";
}

TEST_F(KeWait, TenWaitsOfTwoSecondsTakeTwentySecondsOfMachineTimeAndNoRealTime) {
  Objects objects;
  PVOID never = objects.notification(false);
  const auto hostStart = std::chrono::steady_clock::now();
  const machine::Ticks start = now();
  for (int i = 0; i < 10; ++i) {
    LARGE_INTEGER timeout = relativeMs(2000);
    // The wait is alertable, but no alert is sent, so it still runs its full two seconds.
    ASSERT_EQ(KeWaitForSingleObject(never, Executive, KernelMode, TRUE, &timeout), STATUS_TIMEOUT);
  }
  EXPECT_EQ(now() - start, 20 * machine::kTicksPerSecond);
  for (int i = 0; i < 10; ++i) {
    sleepMs(2000);
  }
  // Ten delays of two seconds add 20 to the 20 seconds already waited.
  EXPECT_EQ(now() - start, 40 * machine::kTicksPerSecond);
  // The limit of two real seconds is far below the 40 virtual ones, so it fails if even a few of
  // the waits take real time.
  EXPECT_LT(std::chrono::steady_clock::now() - hostStart, std::chrono::seconds(2))
      << "the waits took real time: virtual time did not move";
}

TEST_F(KeWait, ASignalFromAnotherThreadEndsTheWaitWhenItComes) {
  Objects objects;
  PVOID event = objects.synchronization(false);
  const machine::Ticks start = now();
  // The lambda keeps only the pointer, so the event must outlive the thread; the join at the end
  // sees to that.
  auto signaller = startMachineThread([event] {
    sleepMs(30);
    KeSetEvent(static_cast<PRKEVENT>(event), 0, FALSE);
    return 0u;
  });
  EXPECT_EQ(waitForever(event), STATUS_SUCCESS);
  EXPECT_EQ(now() - start, 30 * kTicksPerMs);
  join(*signaller);
}

TEST_F(KeWait, ANotificationEventReleasesEveryWaiterASynchronizationEventOne) {
  for (const EVENT_TYPE type : {NotificationEvent, SynchronizationEvent}) {
    KEVENT event;
    KeInitializeEvent(&event, type, FALSE);
    auto first = startMachineThread([&] { return static_cast<std::uint32_t>(waitForever(&event)); });
    auto second = startMachineThread([&] { return static_cast<std::uint32_t>(waitForever(&event)); });
    // Gives both helpers time to block. A helper that came late would meet the event as the signal
    // had left it and not be released by the signal.
    sleepMs(1);
    KeSetEvent(&event, 0, FALSE);
    sleepMs(1);
    // Read together, the two checks say that both waiters ended for a notification event and
    // exactly one for a synchronization event.
    EXPECT_EQ(first->hasEnded() && second->hasEnded(), type == NotificationEvent);
    EXPECT_TRUE(first->hasEnded() || second->hasEnded());
    // The one released waiter used up the synchronization event, while the notification event
    // stays set.
    EXPECT_EQ(KeReadStateEvent(&event), type == NotificationEvent ? 1 : 0);
    // Releases the waiter left over from the synchronization event, without which one of the joins
    // would not return.
    KeSetEvent(&event, 0, FALSE);
    join(*first);
    join(*second);
    EXPECT_EQ(first->exitCode(), static_cast<std::uint32_t>(STATUS_SUCCESS));
    EXPECT_EQ(second->exitCode(), static_cast<std::uint32_t>(STATUS_SUCCESS));
  }
}

// Covers an alert that is already pending when the wait starts and, at the end, one that reaches a
// thread already blocked.
TEST_F(KeWait, AlertsEndAlertableWaitsWithTheirStatus) {
  Objects objects;
  PVOID event = objects.notification(false);
  machine::Thread& self = machine::Thread::current();
  struct Case {
    const char* what;
    machine::WaitStatus alert;
    BOOLEAN alertable;
    bool delay;
    NTSTATUS expected;
  };
  // When the call is not alertable the alert has no effect and the 5 ms run out, which a wait
  // reports as STATUS_TIMEOUT but a delay as STATUS_SUCCESS.
  const Case cases[] = {
      {"alerted wait", machine::WaitStatus::Alerted, TRUE, false, STATUS_ALERTED},
      {"user APC wait", machine::WaitStatus::UserApc, TRUE, false, STATUS_USER_APC},
      {"wait not alertable", machine::WaitStatus::Alerted, FALSE, false, STATUS_TIMEOUT},
      {"alerted delay", machine::WaitStatus::Alerted, TRUE, true, STATUS_ALERTED},
      {"delay not alertable", machine::WaitStatus::UserApc, FALSE, true, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    // The thread alerts itself before it waits, so the alert is pending on entry.
    self.alert(c.alert);
    LARGE_INTEGER timeout = relativeMs(5);
    const NTSTATUS status = c.delay ? KeDelayExecutionThread(UserMode, c.alertable, &timeout)
                                    : KeWaitForSingleObject(event, Executive, UserMode, c.alertable, &timeout);
    EXPECT_EQ(status, c.expected) << c.what;
    // Without this step the alert ignored by a case that is not alertable would end the next
    // alertable one.
    LARGE_INTEGER zero = ticks(0);
    KeDelayExecutionThread(KernelMode, TRUE, &zero);  // takes an alert still pending
  }

  auto sleeper = startMachineThread([event] {
    return static_cast<std::uint32_t>(KeWaitForSingleObject(event, Executive, KernelMode, TRUE, nullptr));
  });
  // Lets the sleeper block first, so that the alert interrupts a wait under way. Its wait has no
  // time-out, so only the alert can end it.
  sleepMs(1);
  sleeper->alert(machine::WaitStatus::Alerted);
  join(*sleeper);
  EXPECT_EQ(sleeper->exitCode(), static_cast<std::uint32_t>(STATUS_ALERTED));
}

TEST_F(KeWait, ZeroTimeOutPollsAtDispatchLevel) {
  Objects objects;
  PVOID event = objects.notification(true);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // A poll cannot block, which is why it is allowed at a level where a wait with another time-out
  // stops the machine.
  EXPECT_EQ(poll(event), STATUS_SUCCESS);
  KeLowerIrql(old);
}

TEST_F(KeWait, WaitForAnyTakesOnlyTheLowestSignalledObject) {
  KEVENT clear;
  KEVENT set;
  KSEMAPHORE semaphore;
  KeInitializeEvent(&clear, NotificationEvent, FALSE);
  KeInitializeEvent(&set, SynchronizationEvent, TRUE);
  KeInitializeSemaphore(&semaphore, 1, 1);
  // The position decides: index 0 is clear, and 1 and 2 are both signalled, so the wait returns
  // STATUS_WAIT_0 + 1.
  PVOID objects[] = {&clear, &set, &semaphore};
  LARGE_INTEGER zero = ticks(0);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_WAIT_0 + 1);
  EXPECT_EQ(KeReadStateEvent(&set), 0);
  // The semaphore still has its count of 1, so this poll succeeds only if the wait left it alone.
  EXPECT_EQ(poll(&semaphore), STATUS_SUCCESS) << "the semaphore was taken too";
}

TEST_F(KeWait, WaitForAllTakesEveryObjectOrNone) {
  KEVENT notification;
  KEVENT synchronization;
  KSEMAPHORE semaphore;
  KeInitializeEvent(&notification, NotificationEvent, TRUE);
  KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
  KeInitializeSemaphore(&semaphore, 1, 1);
  PVOID objects[] = {&notification, &semaphore, &synchronization};
  LARGE_INTEGER timeout = relativeMs(3);
  // The synchronization event is clear, so the wait as a whole times out although the other two
  // objects are signalled.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_TIMEOUT);
  KeSetEvent(&synchronization, 0, FALSE);
  // This also proves that the failed wait took nothing: had it lowered the semaphore from 1 to 0,
  // this wait would time out too.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&synchronization), 0);
  EXPECT_EQ(KeReadStateEvent(&notification), 1);
  // The poll times out because the second wait brought the count to 0.
  EXPECT_EQ(poll(&semaphore), STATUS_TIMEOUT) << "the semaphore was not taken";
}

TEST_F(KeWait, ManyObjectsNeedAWaitBlockArrayAndAnAbandonedMutexCarriesItsIndex) {
  Objects mutexes;
  KEVENT events[4];
  PVOID objects[5];
  for (int i = 0; i < 4; ++i) {
    KeInitializeEvent(&events[i], NotificationEvent, FALSE);
    objects[i] = &events[i];
  }
  // The four events stay clear, so only the mutex at index 4 can end the wait.
  objects[4] = mutexes.mutex(Objects::MutexState::abandoned);
  // The wait below gives the test thread one level of ownership, which the destructor of mutexes
  // releases.
  mutexes.mOwnMutexLevels = 1;
  // Five objects are more than the three that a wait accepts without an array from the caller, so
  // there is one block for each object.
  KWAIT_BLOCK blocks[5];
  EXPECT_EQ(KeWaitForMultipleObjects(5, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks),
            STATUS_ABANDONED_WAIT_0 + 4);
}

struct Fault {
  const char* what;
  void (*run)();
  const char* message;
};

// Takes a pointer and a count so that tables of different lengths can share it. In the style set
// here a child runs its test again from the start, so whatever the test sets up before this call
// exists in the child too.
void expectEachDies(const Fault* faults, std::size_t count) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_DEATH(faults[i].run(), faults[i].message) << faults[i].what;
  }
}

TEST(KeWaitDeathTest, BlockingWaitsBreakingTheRulesStopWithTheirBugCheck) {
  // Static, so that the lambdas can use it without a capture and still convert to the plain
  // function pointer in Fault.
  static KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  const Fault faults[] = {
      {"time-out at DISPATCH_LEVEL",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         LARGE_INTEGER timeout = relativeMs(10);
         KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
       },
       "BUG CHECK 0x0000000A IRQL_NOT_LESS_OR_EQUAL\n"
       "    rule: waiting with a time-out other than zero at DISPATCH_LEVEL\n    service: KeWaitForSingleObject"},
      {"no time-out at DISPATCH_LEVEL",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         PVOID objects[] = {&event};
         // The null time-out means a wait without limit, which breaks the rule in the same way as
         // a time-out of 10 ms.
         KeWaitForMultipleObjects(1, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
       },
       "IRQL_NOT_LESS_OR_EQUAL\n.*DISPATCH_LEVEL\n    service: KeWaitForMultipleObjects"},
      {"spin lock held across a wait",
       [] {
         KSPIN_LOCK lock;
         KeInitializeSpinLock(&lock);
         KIRQL old;
         KeAcquireSpinLock(&lock, &old);
         // The lock has raised the level to DISPATCH_LEVEL too, but the lock is what the report
         // must name.
         KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION\n    rule: spin lock held across a wait: 1 held"},
      {"delay at DISPATCH_LEVEL",
       [] {
         KIRQL old;
         KeRaiseIrql(DISPATCH_LEVEL, &old);
         LARGE_INTEGER interval = relativeMs(1);
         KeDelayExecutionThread(KernelMode, FALSE, &interval);
       },
       "IRQL_NOT_LESS_OR_EQUAL\n.*\n    service: KeDelayExecutionThread"},
  };
  expectEachDies(faults, std::size(faults));
}

TEST(KeWaitDeathTest, MalformedWaitsStopWithTheirBugCheck) {
  // One element more than the limit, so that the wait on 65 objects has real entries throughout.
  static KEVENT events[MAXIMUM_WAIT_OBJECTS + 1];
  static PVOID objects[MAXIMUM_WAIT_OBJECTS + 1];
  for (ULONG i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
    // The events start set, so a faulty wait that got past the checks would return at once and
    // fail the test instead of hanging it.
    KeInitializeEvent(&events[i], NotificationEvent, TRUE);
    objects[i] = &events[i];
  }
  const Fault faults[] = {
      {"four objects without a block array",
       [] { KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr); },
       "MAXIMUM_WAIT_OBJECTS_EXCEEDED\n    rule: a wait on 4 objects; at most 3 without a wait block array"},
      {"too many objects",
       [] {
         // The block array is large enough for all the objects, so their number is the only rule
         // broken.
         static KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS + 1];
         KeWaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                  blocks);
       },
       "MAXIMUM_WAIT_OBJECTS_EXCEEDED\n    rule: a wait on 65 objects; at most 64\n"},
      {"one object twice in a wait for all",
       [] {
         // Two entries need no block array, which leaves the repeated object as the only fault.
         PVOID twice[] = {objects[0], objects[0]};
         KeWaitForMultipleObjects(2, twice, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION\n    rule: a wait for all that names one object twice"},
      {"an event never initialised",
       [] {
         static KEVENT zeroed;
         // Cleared memory carries no sign of a KeInitializeEvent call, and the wait must recognise
         // this instead of treating it as a clear event.
         std::memset(&zeroed, 0, sizeof zeroed);
         waitForever(&zeroed);
       },
       "rule: KeWaitForSingleObject on a dispatcher object that was never initialised"},
      {"a null object", [] { waitForever(nullptr); }, "rule: KeWaitForSingleObject on a null object"},
  };
  expectEachDies(faults, std::size(faults));
}

}  // namespace
