// The guard of the calls into a child's client: closing waits for the calls inside, refuses new ones until it
// opens again, and nests.
#include <gtest/gtest.h>

#include <atomic>

#include "frame/ChildCallRundown.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "testing/SystemThread.h"
#include "testing/VirtualTime.h"

namespace frametest {
namespace {

class ChildCallRundownTest : public testkit::VirtualTimeTest {
 protected:
  // This sleeps in virtual time, so the polling loops and the 50 ms pause below hand the processor
  // to the other threads.
  static void runMs(LONGLONG ms) {
    LARGE_INTEGER interval = testkit::relativeMs(ms);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }

  ChildCallRundown mRundown;
};

TEST_F(ChildCallRundownTest, ClosingWaitsForTheCallInsideAndRefusesNewOnes) {
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  testkit::SystemThread caller([&] {
    KIRQL irql;
    // The call enters at DISPATCH_LEVEL, where a thread must not wait, and lowers the level again
    // before it sleeps in the loop below.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    ASSERT_TRUE(mRundown.enter());
    inside = true;
    KeLowerIrql(irql);
    while (!release) {
      runMs(1);
    }
    mRundown.leave();
  });
  // Closing may start only after the call is inside; a close that came first would make the
  // caller's enter() fail.
  while (!inside) {
    runMs(1);
  }
  std::atomic<bool> closed{false};
  testkit::SystemThread closer([&] {
    mRundown.close();
    closed = true;
  });
  runMs(50);
  EXPECT_FALSE(closed) << "a call is still inside";
  EXPECT_FALSE(mRundown.enter()) << "closing refuses new calls";
  // The release must come before both joins, because the caller loops until it is set and close()
  // returns only after the caller's leave().
  release = true;
  caller.join();
  closer.join();
  EXPECT_TRUE(closed);
  mRundown.reopen();
  ASSERT_TRUE(mRundown.enter()) << "open again";
  mRundown.leave();

  {
    ChildCallRundown::Closed outer(mRundown);
    { ChildCallRundown::Closed inner(mRundown); }
    // The inner close has already ended here, so only the outer one keeps calls out.
    EXPECT_FALSE(mRundown.enter()) << "closed while the outer close lasts";
  }
  EXPECT_TRUE(mRundown.enter());
  mRundown.leave();
}

}  // namespace
}  // namespace frametest
