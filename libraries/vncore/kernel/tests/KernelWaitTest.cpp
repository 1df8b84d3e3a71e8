// Kernel waits with the library's result codes, the semaphore and event helpers, the kernel mutex and
// atomicExchange.
#include "vncore/KernelWait.h"

#include <gtest/gtest.h>

#include "machine/Thread.h"
#include "nt/Ntddk.h"
#include "testing/CoreModule.h"
#include "testing/SystemThread.h"
#include "vncore/KernelMutex.h"
#include "vncore/Threads.h"

namespace {

using Core::Result;
using testkit::SystemThread;

// The exact time checks below depend on virtual time, in which only waits and sleeps move the
// clock.
class KernelWaits : public testkit::CoreModule {};

TEST_F(KernelWaits, EveryKernelStatusMapsToItsResult) {
  // The last two rows stand for the statuses without a result code of their own, which all become
  // Failure.
  const struct {
    NTSTATUS status;
    Result result;
  } cases[] = {
      {STATUS_SUCCESS, Result::Success},
      {STATUS_ABANDONED, Result::Abandoned},
      {STATUS_ALERTED, Result::Alerted},
      {STATUS_USER_APC, Result::UserApc},
      {STATUS_TIMEOUT, Result::Timeout},
      {STATUS_INVALID_PARAMETER, Result::Failure},
      {STATUS_INSUFFICIENT_RESOURCES, Result::Failure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Core::waitResult(c.status), c.result) << std::hex << c.status;
  }
}

TEST_F(KernelWaits, WaitResultsOnRealObjects) {
  KEVENT signalled;
  KEVENT clear;
  KeInitializeEvent(&signalled, NotificationEvent, TRUE);
  KeInitializeEvent(&clear, NotificationEvent, FALSE);
  EXPECT_EQ(Core::wait(nullptr, 0), Result::BadArgument);
  // A notification event stays signalled after a wait succeeds, so the unlimited wait that follows
  // returns too.
  EXPECT_EQ(Core::wait(&signalled, 0), Result::Success);
  EXPECT_EQ(Core::wait(&signalled, -1), Result::Success);

  const machine::Ticks start = machine::Clock::now();
  EXPECT_EQ(Core::wait(&clear, 0), Result::Timeout);
  EXPECT_EQ(machine::Clock::now(), start) << "a wait of 0 ms returned later than at once";
  EXPECT_EQ(Core::wait(&clear, 250), Result::Timeout);
  EXPECT_EQ(machine::Clock::now() - start, 250 * machine::kTicksPerMillisecond);

  // The alert is already pending when the wait begins and ends it at once. Nobody sets this event,
  // so a wait that was not alertable would never return.
  machine::Thread::current().alert(machine::WaitStatus::Alerted);
  EXPECT_EQ(Core::wait(&clear, -1), Result::Alerted) << "the wait is not alertable";
  machine::Thread::current().alert(machine::WaitStatus::UserApc);
  EXPECT_EQ(Core::wait(&clear, 1000), Result::UserApc);

  KMUTEX mutex;
  KeInitializeMutex(&mutex, 1);
  // The helper takes the mutex and ends without releasing it, which abandons it.
  SystemThread owner([&] { EXPECT_EQ(Core::wait(&mutex, -1), Result::Success); });
  owner.join();
  // Abandoned still means acquired: this thread now owns the mutex and has to release it.
  EXPECT_EQ(Core::wait(&mutex, 0), Result::Abandoned);
  KeReleaseMutex(&mutex, FALSE);
}

TEST_F(KernelWaits, ANegativeTimeoutWaitsUntilTheSignal) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  const machine::Ticks start = machine::Clock::now();
  // The signal comes after 5000 ms, and the equality below shows that the wait ended neither
  // earlier nor later.
  SystemThread setter([&] {
    threadSleep(5000);
    EXPECT_EQ(Core::eventSet(&event), Result::Success);
  });
  EXPECT_EQ(Core::wait(&event, -1), Result::Success);
  EXPECT_EQ(machine::Clock::now() - start, 5000 * machine::kTicksPerMillisecond);
  EXPECT_EQ(Core::eventSet(nullptr), Result::BadArgument);
}

TEST_F(KernelWaits, SemaphoreHelpersCheckTheirArguments) {
  KSEMAPHORE semaphore;
  EXPECT_EQ(Core::semaphoreInit(nullptr, 0), Result::BadArgument);
  EXPECT_EQ(Core::semaphoreInit(&semaphore, -1), Result::BadArgument);
  // The count runs 1, 0, then a time-out; two releases bring it to 2, two waits take it back to 0,
  // and the last wait times out. So each release adds exactly one.
  ASSERT_EQ(Core::semaphoreInit(&semaphore, 1), Result::Success);
  EXPECT_EQ(Core::wait(&semaphore, 0), Result::Success);
  EXPECT_EQ(Core::wait(&semaphore, 0), Result::Timeout);
  EXPECT_EQ(Core::semaphoreRelease(nullptr, 0, FALSE), Result::BadArgument);
  EXPECT_EQ(Core::semaphoreRelease(&semaphore, 0, FALSE), Result::Success);
  EXPECT_EQ(Core::semaphoreRelease(&semaphore, 0, FALSE), Result::Success);
  EXPECT_EQ(Core::wait(&semaphore, 0), Result::Success);
  EXPECT_EQ(Core::wait(&semaphore, 0), Result::Success);
  EXPECT_EQ(Core::wait(&semaphore, 0), Result::Timeout);
}

TEST_F(KernelWaits, TheKernelMutexIsReenteredByItsOwnerOnly) {
  Core::KernelMutex mutex;
  mutex.init();
  mutex.lock();
  EXPECT_TRUE(mutex.tryLock()) << "the owner could not take it again";
  // Starts as true so that a helper that never ran could not pass for a refused tryLock.
  bool foreign = true;
  SystemThread([&] { foreign = mutex.tryLock(); }).join();
  EXPECT_FALSE(foreign);
  // Two takes need two releases; after only one the mutex would still belong to this thread.
  mutex.unlock();
  mutex.unlock();
  // Taken and released on the same thread, because only the owner may release a kernel mutex.
  SystemThread([&] {
    foreign = mutex.tryLock();
    mutex.unlock();
  }).join();
  EXPECT_TRUE(foreign);

  // This helper ends while it owns the mutex, so the tryLock below gets an abandoned one and must
  // answer true, or its caller would not know to unlock.
  SystemThread([&] { mutex.lock(); }).join();
  EXPECT_TRUE(mutex.tryLock()) << "an abandoned mutex is owned by the waiter and must count as taken";
  mutex.unlock();
  mutex.close();
}

TEST_F(KernelWaits, AtomicExchangeReturnsTheOldWord) {
  volatile LONG word = 5;
  EXPECT_EQ(Core::atomicExchange(&word, -7), 5);
  EXPECT_EQ(word, -7);
}

TEST_F(KernelWaits, ThreadSleepTakesAtLeastOneUnitAndExactlyItsTime) {
  machine::Ticks start = machine::Clock::now();
  // A sleep of 0 must still move the clock by at least one tick, so that loops polling with it
  // make progress in virtual time.
  threadSleep(0);
  EXPECT_GE(machine::Clock::now() - start, 1);
  start = machine::Clock::now();
  threadSleep(2000);
  EXPECT_EQ(machine::Clock::now() - start, 2000 * machine::kTicksPerMillisecond);
}

}  // namespace
