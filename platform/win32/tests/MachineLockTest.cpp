/*
 * Checks that a thread blocked on a recursively held lock does not stop virtual time for the
 * owner, which sleeps 50 ms while holding it.
 */
#include "win32/MachineLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"
#include "win32/Threads.h"

namespace {

class MachineLockTest : public testkit::VirtualTimeTest {};

TEST_F(MachineLockTest, AWaiterLetsVirtualTimeRunForTheOwner) {
  win32::MachineLock lock;
  lock.lock();
  lock.lock();  // recursive
  std::atomic<bool> taken{false};
  HANDLE waiter = testkit::startThread([&] {
    std::lock_guard guard(lock);
    taken = true;
    return 0u;
  });
  const machine::Ticks start = now();
  Sleep(50);  // the waiter blocks in the wait core, so the clock moves on
  EXPECT_EQ(now() - start, 50 * testkit::kTicksPerMs);
  EXPECT_FALSE(taken.load());
  // Both levels must go before the join; otherwise the waiter never gets the lock and never ends.
  lock.unlock();
  lock.unlock();
  testkit::joinThread(waiter);
  EXPECT_TRUE(taken.load());
}

}  // namespace
