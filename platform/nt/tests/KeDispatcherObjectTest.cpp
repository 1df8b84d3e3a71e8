/*
 * Checks the state that events, semaphores and mutexes report before each change, and the bug
 * checks that follow misuse. A test looks at an object through poll, which never blocks but may
 * take what it finds. Mutex ownership belongs to a thread, so the ownership tests start helper
 * machine threads, which hand their wait status back as the exit code once they are joined.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "nt/KeEvent.h"
#include "nt/KeMutex.h"
#include "nt/KeSemaphore.h"
#include "nt/KeWait.h"
#include "testing/MachineThreads.h"

namespace {

using testkit::join;
using testkit::startMachineThread;

// A time-out of zero gives STATUS_SUCCESS or STATUS_TIMEOUT at once, whereas a null time-out would
// wait without limit. A success has the full effect of a wait: it clears a synchronization event,
// lowers a semaphore's count or adds a level of mutex ownership.
NTSTATUS poll(PVOID object) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &zero);
}

TEST(KeEvent, SetResetAndReadReportTheStateBefore) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(KeResetEvent(&event), 1);
  EXPECT_EQ(KeResetEvent(&event), 0);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&event, 1, FALSE), 1);
  KeClearEvent(&event);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST(KeEvent, NeedsNoCleanUpAndMayBeInitialisedAgain) {
  // Raw bytes have no constructor or destructor, so the event depends on KeInitializeEvent alone.
  // The alignment is needed for the cast to PKEVENT.
  alignas(KEVENT) unsigned char storage[sizeof(KEVENT)];
  auto* event = reinterpret_cast<PKEVENT>(storage);
  KeInitializeEvent(event, SynchronizationEvent, TRUE);
  EXPECT_EQ(poll(event), STATUS_SUCCESS);
  KeInitializeEvent(event, NotificationEvent, TRUE);
  // Two polls succeed because the event is now a notification event, which a wait leaves set.
  EXPECT_EQ(poll(event), STATUS_SUCCESS);
  EXPECT_EQ(poll(event), STATUS_SUCCESS);
}

TEST(KeSemaphore, ReleaseAddsTheAdjustmentAndReturnsTheCountBefore) {
  KSEMAPHORE semaphore;
  KeInitializeSemaphore(&semaphore, 1, 0x7FFFFFFF);
  // The count goes from 1 to 2 and then to 5, while the calls return the counts before, 1 and 2.
  // The loop then takes five before a poll times out.
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), 1);
  EXPECT_EQ(KeReleaseSemaphore(&semaphore, 0, 3, FALSE), 2);
  int taken = 0;
  while (poll(&semaphore) == STATUS_SUCCESS) {
    ++taken;
  }
  EXPECT_EQ(taken, 5);
  KSEMAPHORE limited;
  KeInitializeSemaphore(&limited, 0, 2);
  EXPECT_EQ(KeReleaseSemaphore(&limited, 0, 2, FALSE), 0) << "a release up to the limit is allowed";
}

TEST(KeMutex, TheOwnerReEntersAndEachReleaseReturnsTheStateBefore) {
  KMUTEX mutex;
  KeInitializeMutex(&mutex, 1);
  ASSERT_EQ(poll(&mutex), STATUS_SUCCESS);
  ASSERT_EQ(poll(&mutex), STATUS_SUCCESS);
  // The poll must come from a second thread, since the owner would simply enter once more.
  auto other = startMachineThread([&] { return static_cast<std::uint32_t>(poll(&mutex)); });
  join(*other);
  EXPECT_EQ(other->exitCode(), static_cast<std::uint32_t>(STATUS_TIMEOUT));
  // The state is 1 when free and drops by one for each level taken, so two entries leave -1. The
  // first release returns -1 and leaves 0; the second returns 0 and frees the mutex.
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
  EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
  auto taker = startMachineThread([&] {
    const NTSTATUS status = poll(&mutex);
    KeReleaseMutex(&mutex, FALSE);
    return static_cast<std::uint32_t>(status);
  });
  join(*taker);
  EXPECT_EQ(taker->exitCode(), static_cast<std::uint32_t>(STATUS_SUCCESS));
}

struct Fault {
  const char* what;
  void (*run)();
  const char* message;
};

TEST(KeDispatcherObjectDeathTest, MisuseStopsWithItsBugCheck) {
  // This style starts the test program anew for each child instead of only forking, which suits
  // faults that involve other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Fault faults[] = {
      {"releasing a free mutex",
       [] {
         KMUTEX mutex;
         KeInitializeMutex(&mutex, 1);
         KeReleaseMutex(&mutex, FALSE);
       },
       "BUG CHECK 0x00000011 THREAD_NOT_MUTEX_OWNER\n    rule: releasing a mutex that is not owned\n"
       "    service: KeReleaseMutex"},
      {"releasing another thread's mutex",
       [] {
         static KMUTEX mutex;
         KeInitializeMutex(&mutex, 1);
         static KEVENT owned;
         KeInitializeEvent(&owned, NotificationEvent, FALSE);
         startMachineThread([] {
           KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
           KeSetEvent(&owned, 0, FALSE);
           KeWaitForSingleObject(&owned, Executive, KernelMode, FALSE, nullptr);
           // The helper must stay alive, because a thread that ends while holding the mutex would
           // leave it abandoned, not owned.
           machine::sleepUntil(machine::kNoDeadline);
           return 0u;
         });
         // Without this wait the release could come before the helper has the mutex and would hit
         // the rule for a free one.
         KeWaitForSingleObject(&owned, Executive, KernelMode, FALSE, nullptr);
         KeReleaseMutex(&mutex, FALSE);
       },
       "THREAD_NOT_MUTEX_OWNER\n    rule: releasing a mutex that another thread owns"},
      {"a semaphore released past its limit",
       [] {
         KSEMAPHORE semaphore;
         KeInitializeSemaphore(&semaphore, 1, 2);
         // 1 + 2 = 3 is beyond the limit of 2.
         KeReleaseSemaphore(&semaphore, 0, 2, FALSE);
       },
       "BUG CHECK 0x0000001E KMODE_EXCEPTION_NOT_HANDLED\n"
       "    rule: STATUS_SEMAPHORE_LIMIT_EXCEEDED raised: releasing 2 beyond the limit 2\n"
       "    service: KeReleaseSemaphore\n.*parameters: 0xc0000047 "},
      {"a semaphore count above its limit",
       [] {
         KSEMAPHORE semaphore;
         KeInitializeSemaphore(&semaphore, 3, 2);
       },
       "DRIVER_VERIFIER_DETECTED_VIOLATION\n    rule: semaphore count 3 with limit 2"},
      {"an event operation on a semaphore",
       [] {
         KSEMAPHORE semaphore;
         KeInitializeSemaphore(&semaphore, 0, 1);
         // The cast gets past the compiler, so the type has to be caught at run time.
         KeSetEvent(reinterpret_cast<PRKEVENT>(&semaphore), 0, FALSE);
       },
       "rule: KeSetEvent on a semaphore where an event is expected"},
  };
  for (const Fault& fault : faults) {
    EXPECT_DEATH(fault.run(), fault.message) << fault.what;
  }
}

}  // namespace
