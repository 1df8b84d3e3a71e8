// Win32 threads: identity, handles, early end, priority, last error and thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "testing/MachineThreads.h"
#include "win32/Windows.h"

namespace {

using testkit::startThread;

// The clock is virtual from construction until after the test body, so timed waits in these tests
// do not depend on real time.
class Threads : public ::testing::Test {
 protected:
  // A failed assertion returns from this helper only: the handle then stays open and the calling
  // test runs on.
  static void join(HANDLE thread) {
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(thread), TRUE);
  }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

// The id is learned twice, through the creation call's out pointer and by the thread itself, and
// both must agree. The thread's values are read only after the join, when they are sure to be
// written.
TEST_F(Threads, TheCreatorLearnsTheIdTheThreadSees) {
  std::atomic<DWORD> seen{0};
  std::atomic<DWORD> process{0};
  DWORD id = 0;
  HANDLE thread = startThread(
      [&] {
        seen = GetCurrentThreadId();
        process = GetCurrentProcessId();
        return DWORD{0};
      },
      &id);
  ASSERT_NE(thread, nullptr);
  join(thread);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(seen.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(process.load(), GetCurrentProcessId());
  // Threads started without naming a process run in the default one.
  EXPECT_EQ(GetCurrentProcessId(), machine::Process::defaultProcess()->id());
}

// The thread cannot get past go before its handle is closed, so a signal on done proves that it
// ran on without any open handle from its creator.
TEST_F(Threads, ClosingTheHandleDoesNotEndTheThread) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = startThread([&] {
    WaitForSingleObject(go, INFINITE);
    SetEvent(done);
    return DWORD{0};
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(CloseHandle(thread), TRUE);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(go);
  CloseHandle(done);
}

TEST_F(Threads, ExitThreadEndsTheThreadAtOnce) {
  std::atomic<bool> after{false};
  // The return type is spelled out because the body has no return statement to deduce it from:
  // ExitThread does not come back.
  HANDLE thread = startThread([&]() -> DWORD {
    ExitThread(5);
    after = true;
  });
  ASSERT_NE(thread, nullptr);
  join(thread);
  EXPECT_FALSE(after.load());
}

// A null start routine and the flag value 0x4 each make creation return null, with different error
// codes.
TEST_F(Threads, CreationRefusesWhatItCannotDo) {
  struct Case {
    LPTHREAD_START_ROUTINE start;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {{nullptr, 0, ERROR_INVALID_PARAMETER},
                        {[](LPVOID) { return DWORD{0}; }, 0x4, ERROR_NOT_SUPPORTED}};
  for (const Case& c : cases) {
    // Cleared first, so that an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, c.start, nullptr, c.flags, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Threads, PriorityIsRecordedPerThread) {
  HANDLE set = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // -99 is no thread priority, so the check below fails if the thread never stores its own.
  std::atomic<int> before{-99};
  HANDLE thread = startThread([&] {
    before = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetEvent(set);
    // Keeps the thread alive while its priority is read and changed from outside through the
    // handle.
    return WaitForSingleObject(finish, INFINITE);
  });
  // Once set is signalled, the thread has stored its first priority and raised itself, so both can
  // be checked without a race.
  WaitForSingleObject(set, INFINITE);
  EXPECT_EQ(before.load(), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);

  EXPECT_EQ(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST), TRUE);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
  SetLastError(0);
  // 7 is not an accepted priority here. The call must fail and leave THREAD_PRIORITY_LOWEST in
  // place, which the read after it confirms.
  EXPECT_EQ(SetThreadPriority(thread, 7), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
  SetLastError(0);
  // An event handle is valid but names no thread, so the answer is the error value, not a
  // priority.
  EXPECT_EQ(GetThreadPriority(set), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  SetEvent(finish);
  join(thread);
  CloseHandle(set);
  CloseHandle(finish);
}

// The creator holds 1234, the new thread starts at 0 and sets 77, and the creator must still read
// 1234. That also means that starting, waiting and closing leave the last error alone when they
// succeed.
TEST_F(Threads, LastErrorIsPerThread) {
  SetLastError(1234);
  std::atomic<DWORD> inThread{99};
  HANDLE thread = startThread([&] {
    inThread = GetLastError();
    SetLastError(77);
    return DWORD{0};
  });
  join(thread);
  EXPECT_EQ(inThread.load(), 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(Threads, TlsValuesArePerThreadAndAReallocatedIndexReadsZero) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 0, theirs = 0;
  ASSERT_EQ(TlsSetValue(index, &mine), TRUE);
  // Starts as a non-null pointer, so the null expected later can only come from the thread's own
  // read.
  std::atomic<LPVOID> seen{&theirs};
  std::atomic<DWORD> seenError{99};
  HANDLE thread = startThread([&] {
    seen = TlsGetValue(index);
    seenError = GetLastError();
    TlsSetValue(index, &theirs);
    return DWORD{0};
  });
  join(thread);
  EXPECT_EQ(seen.load(), nullptr);
  // Null alone is ambiguous: an unset slot gives null with ERROR_SUCCESS, while a freed index
  // gives null with ERROR_INVALID_PARAMETER, as checked further down.
  EXPECT_EQ(seenError.load(), ERROR_SUCCESS);
  EXPECT_EQ(TlsGetValue(index), &mine);

  ASSERT_EQ(TlsFree(index), TRUE);
  SetLastError(0);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TlsSetValue(index, &mine), FALSE);
  EXPECT_EQ(TlsFree(index), FALSE);
  // This thread's slot still held the address of mine when the index was freed. Getting the same
  // index back is what makes the null check meaningful, since another index would never have held
  // a value.
  const DWORD again = TlsAlloc();
  ASSERT_EQ(again, index) << "the lowest free index is reused";
  EXPECT_EQ(TlsGetValue(again), nullptr) << "a reallocated index kept this thread's old value";
  EXPECT_EQ(TlsFree(again), TRUE);
  // Indexes run from 0 to kCount - 1, so kCount is the first one out of range.
  EXPECT_EQ(TlsSetValue(machine::TlsSlots::kCount, &mine), FALSE);
}

// Runs in a process of its own, so that using up the indexes leaves the default process with its
// supply. Exactly kCount allocations must succeed and the next must fail.
TEST_F(Threads, TlsIndexesRunOutPerProcess) {
  auto process = machine::Process::create();
  std::atomic<bool> ranOut{false};
  std::atomic<DWORD> error{0};
  auto thread = machine::Thread::start(process, [&] {
    for (std::uint32_t i = 0; i < machine::TlsSlots::kCount; ++i) {
      if (TlsAlloc() == TLS_OUT_OF_INDEXES) {
        // An early shortage ends the thread with exit code 1, which the check for 0 below catches.
        return DWORD{1};
      }
    }
    ranOut = TlsAlloc() == TLS_OUT_OF_INDEXES;
    error = GetLastError();
    return DWORD{0};
  });
  ASSERT_TRUE(thread);
  // The thread is held as a machine object, not a Win32 handle, so it is waited for through the
  // machine layer.
  ASSERT_EQ(machine::wait(*thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
  EXPECT_EQ(thread->exitCode(), 0u);
  EXPECT_TRUE(ranOut.load());
  EXPECT_EQ(error.load(), ERROR_NO_MORE_ITEMS);
  const DWORD here = TlsAlloc();
  EXPECT_NE(here, TLS_OUT_OF_INDEXES) << "another process used up this one's indexes";
  TlsFree(here);
}

// Closing twice fails the second time, and null is never open. The pseudo handle from
// GetCurrentThread closes with success although there is nothing to release.
TEST_F(Threads, CloseHandleRefusesWhatIsNotOpen) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(CloseHandle(event), TRUE);
  SetLastError(0);
  EXPECT_EQ(CloseHandle(event), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(nullptr), FALSE);
  EXPECT_EQ(CloseHandle(GetCurrentThread()), TRUE);
}

}  // namespace
