/*
 * Checks that user APCs run only in an alertable wait of their target thread, and that running
 * them ends that wait. The APC routine reports through two globals, which the fixture resets
 * before each test, together with a fresh event that nobody has set.
 */
#include "win32/AlertableWaits.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"
#include "win32/Threads.h"

namespace {

// Atomic because the APC writes them in the waiting thread while the test's thread reads them.
std::atomic<DWORD> gApcThread{0};
std::atomic<int> gApcCount{0};

void recordApc(ULONG_PTR parameter) {
  gApcThread = GetCurrentThreadId();
  // Adds the parameter, so the total shows which APCs ran: 1 and 2 together give 3.
  gApcCount += static_cast<int>(parameter);
}

class AlertableWait : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    gApcThread = 0;
    gApcCount = 0;
    // Manual reset and not signalled, so a wait on it ends only by timeout, APC or SetEvent.
    mEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override { CloseHandle(mEvent); }

  HANDLE mEvent = nullptr;
};

TEST_F(AlertableWait, AnApcEndsTheWaitInTheWaitingThread) {
  std::atomic<DWORD> result{0};
  DWORD waiter = 0;
  HANDLE thread = testkit::startThread(
      [&] {
        result = WaitForSingleObjectEx(mEvent, INFINITE, TRUE);
        return 0u;
      },
      &waiter);
  // Gives the new thread time to enter its wait before the APC is queued.
  Sleep(10);
  ASSERT_NE(QueueUserAPC(recordApc, thread, 3), 0u);
  testkit::joinThread(thread);
  EXPECT_EQ(result.load(), WAIT_IO_COMPLETION);
  EXPECT_EQ(gApcThread.load(), waiter);
  EXPECT_EQ(gApcCount.load(), 3);
}

TEST_F(AlertableWait, QueuedApcsWaitForAnAlertableWait) {
  ASSERT_NE(QueueUserAPC(recordApc, GetCurrentThread(), 1), 0u);
  ASSERT_NE(QueueUserAPC(recordApc, GetCurrentThread(), 2), 0u);
  // A wait that is not alertable times out and leaves both APCs queued.
  EXPECT_EQ(WaitForSingleObjectEx(mEvent, 5, FALSE), WAIT_TIMEOUT);
  EXPECT_EQ(gApcCount.load(), 0);
  EXPECT_EQ(WaitForSingleObjectEx(mEvent, 5, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(gApcCount.load(), 3);
  // The alert the APCs left behind ends no later wait.
  EXPECT_EQ(WaitForSingleObjectEx(mEvent, 5, TRUE), WAIT_TIMEOUT);
  SetEvent(mEvent);
  EXPECT_EQ(WaitForSingleObjectEx(mEvent, INFINITE, TRUE), WAIT_OBJECT_0);
}

TEST_F(AlertableWait, BadArgumentsAreRefused) {
  EXPECT_EQ(QueueUserAPC(recordApc, mEvent, 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueueUserAPC(nullptr, GetCurrentThread(), 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObjectEx(nullptr, 0, TRUE), WAIT_FAILED);
}

}  // namespace
