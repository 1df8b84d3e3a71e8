// Mutexes: named ones shared by every process, recursive ownership, abandonment.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "machine/Clock.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "testing/MachineThreads.h"
#include "win32/Windows.h"

namespace {

using testkit::startThread;

// Each test gets a fresh fixture from gtest, so the clock mode below is entered again for every
// one of them. Tests that need a second process start a thread in it, because ownership belongs to
// a thread and names are looked up across processes.
class Mutexes : public ::testing::Test {
 protected:
  // Runs body on a thread of process and waits for its end; returns the body's result.
  static DWORD runIn(const std::shared_ptr<machine::Process>& process, std::function<DWORD()> body) {
    auto thread = machine::Thread::start(process, std::move(body));
    EXPECT_TRUE(thread);
    // The exit code is read only after the thread is signalled, so it is the final one.
    EXPECT_EQ(machine::wait(*thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);
    return thread->exitCode();
  }

  // Held as a member so that the mode lasts for the whole test body, including the sleeps and
  // timed waits of threads started there.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

TEST_F(Mutexes, ANamedMutexIsOneObjectForEveryProcess) {
  // TRUE makes this thread the owner at once, which the other process's zero wait depends on.
  HANDLE mine = CreateMutexA(nullptr, TRUE, "Tarvik.Test.Shared");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  auto other = machine::Process::create();
  std::atomic<DWORD> otherProcessId{0}, createError{0}, whileOwned{0}, afterRelease{0};
  std::atomic<bool> opened{false};
  auto thread = machine::Thread::start(other, [&] {
    otherProcessId = GetCurrentProcessId();
    // The name was created through the narrow call and is looked up here through the wide one, so
    // both must reach the same object.
    HANDLE theirs = CreateMutexW(nullptr, FALSE, u"Tarvik.Test.Shared");
    // Read before the next API call, which could replace the last error.
    createError = GetLastError();
    HANDLE reopened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Tarvik.Test.Shared");
    opened = reopened != nullptr;
    // A zero timeout only polls: the test's thread still owns the mutex, so this gives
    // WAIT_TIMEOUT. The next wait uses the second handle and blocks until that thread releases.
    whileOwned = WaitForSingleObject(theirs, 0);
    afterRelease = WaitForSingleObject(reopened, INFINITE);
    // Balances the one wait that succeeded; the timed-out poll took nothing.
    ReleaseMutex(reopened);
    CloseHandle(reopened);
    CloseHandle(theirs);
    return DWORD{0};
  });
  ASSERT_TRUE(thread);
  Sleep(1);  // the other thread runs until it waits for the mutex
  // Must come after the other thread's poll, or that poll would find the mutex free.
  ReleaseMutex(mine);
  // The lambda writes to this function's locals by reference, so the thread has to end before they
  // are read or go out of scope.
  ASSERT_EQ(machine::wait(*thread, machine::kNoDeadline).status, machine::WaitStatus::Signalled);

  EXPECT_NE(otherProcessId.load(), GetCurrentProcessId());
  EXPECT_EQ(otherProcessId.load(), other->id());
  EXPECT_EQ(createError.load(), ERROR_ALREADY_EXISTS) << "the name was not shared";
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(whileOwned.load(), WAIT_TIMEOUT) << "the other process got a mutex this one owns";
  EXPECT_EQ(afterRelease.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0) << "the other process did not release it";
  ReleaseMutex(mine);
  CloseHandle(mine);
}

TEST_F(Mutexes, OpeningAnExistingNameDoesNotGrantOwnership) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "Tarvik.Test.Existing");
  // The request for ownership is ignored because the object already exists. The call still returns
  // a valid handle, and only ERROR_ALREADY_EXISTS tells the caller that it owns nothing, which the
  // failing release confirms.
  HANDLE second = CreateMutexA(nullptr, TRUE, "Tarvik.Test.Existing");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReleaseMutex(second), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(second);
  CloseHandle(first);
}

TEST_F(Mutexes, ANameIsFreeAgainWhenItsLastHandleCloses) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "Tarvik.Test.Transient");
  CloseHandle(first);
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Tarvik.Test.Transient"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateMutexA(nullptr, FALSE, "Tarvik.Test.Transient");
  // The failed open left ERROR_FILE_NOT_FOUND behind, so a successful creation has to reset the
  // last error itself.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
}

TEST_F(Mutexes, NamesAreCheckedForKindAndLength) {
  // Events and mutexes share one namespace. The handle stays open until the end of the test, since
  // the name would be free again once it closed.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Tarvik.Test.AnEvent");
  ASSERT_NE(event, nullptr);
  // The two lengths sit on either side of the limit: 260 characters are accepted and 261 are
  // refused.
  const std::string tooLong(261, 'n');
  const std::string longest(260, 'n');
  struct Case {
    const char* what;
    HANDLE (*call)(const char* name);
    const char* name;
    DWORD error;
  };
  const Case cases[] = {
      {"create on an event's name", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); },
       "Tarvik.Test.AnEvent", ERROR_INVALID_HANDLE},
      {"open an event's name", [](const char* n) { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n); },
       "Tarvik.Test.AnEvent", ERROR_INVALID_HANDLE},
      {"open without a name", [](const char* n) { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n); }, nullptr,
       ERROR_INVALID_PARAMETER},
      {"open an empty name", [](const char* n) { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n); }, "",
       ERROR_INVALID_PARAMETER},
      {"create with a name too long", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }, tooLong.c_str(),
       ERROR_FILENAME_EXCED_RANGE},
      {"open a name too long", [](const char* n) { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n); }, tooLong.c_str(),
       ERROR_FILENAME_EXCED_RANGE},
      {"open a name nobody holds", [](const char* n) { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n); },
       "Tarvik.Test.Nobody", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Neighbouring rows expect the same code, so without the reset a call that set no error could
    // pass on the previous row's.
    SetLastError(0);
    EXPECT_EQ(c.call(c.name), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  HANDLE longestName = CreateMutexA(nullptr, FALSE, longest.c_str());
  EXPECT_NE(longestName, nullptr);
  CloseHandle(longestName);
  CloseHandle(event);
}

TEST_F(Mutexes, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
  // Creation with TRUE counts as the first acquisition and the wait below as the second, so two
  // releases are needed to free the mutex.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  // Runs call on another thread and returns its result.
  const auto elsewhere = [](std::function<DWORD()> call) {
    std::atomic<DWORD> result{0};
    HANDLE thread = startThread([&] {
      result = call();
      return DWORD{0};
    });
    // The thread uses result and call by reference; waiting here keeps both alive until it is
    // done.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return result.load();
  };
  // Probes the mutex without changing its state: if the poll gets it, it is given back at once.
  // Otherwise the probing thread would end as owner and leave the mutex abandoned.
  const auto take = [mutex] {
    const DWORD result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0) {
      ReleaseMutex(mutex);
    }
    return result;
  };

  // The last error is kept per thread, so it has to be read inside the lambda, on the thread whose
  // release failed.
  EXPECT_EQ(elsewhere([mutex] { return ReleaseMutex(mutex) ? ERROR_SUCCESS : GetLastError(); }), ERROR_NOT_OWNER);
  EXPECT_EQ(ReleaseMutex(mutex), TRUE);
  EXPECT_EQ(elsewhere(take), WAIT_TIMEOUT) << "one release freed a mutex taken twice";
  EXPECT_EQ(ReleaseMutex(mutex), TRUE);
  EXPECT_EQ(elsewhere(take), WAIT_OBJECT_0);
  SetLastError(0);
  // Both acquisitions are used up, so even the former owner is refused.
  EXPECT_EQ(ReleaseMutex(mutex), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

TEST_F(Mutexes, AnOwnerThatEndsInAnotherProcessAbandonsTheMutex) {
  struct Ending {
    const char* how;
    DWORD (*end)();
  };
  const Ending endings[] = {
      {"return", [] { return DWORD{0}; }},
      {"ExitThread", []() -> DWORD { ExitThread(9); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.how);
    // This handle keeps the object alive after the other process is gone; without it the abandoned
    // state could not be observed.
    HANDLE mine = CreateMutexA(nullptr, FALSE, "Tarvik.Test.Abandoned");
    ASSERT_NE(mine, nullptr);
    // Returns only when the owning thread has ended, so the zero wait below needs no further
    // synchronization.
    const DWORD taken = runIn(machine::Process::create(), [&] {
      HANDLE theirs = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Tarvik.Test.Abandoned");
      if (WaitForSingleObject(theirs, INFINITE) != WAIT_OBJECT_0) {
        // Marks a failed wait; neither ending uses 1, as they give 0 and 9.
        return DWORD{1};
      }
      return ending.end();
    });
    EXPECT_NE(taken, 1u);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_ABANDONED) << "the abandonment was not reported";
    EXPECT_EQ(ReleaseMutex(mine), TRUE) << "WAIT_ABANDONED did not grant ownership";
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0) << "the abandonment was reported twice";
    EXPECT_EQ(ReleaseMutex(mine), TRUE);
    CloseHandle(mine);
  }
}

TEST_F(Mutexes, AWaiterBlockedOnTheOwnerIsWokenWithAbandoned) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  // Both events are manual-reset. It matters for release, which has to satisfy the owner's wait
  // and the wait for both objects; an auto-reset event would let only one of them through.
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE owner = startThread([&] {
    // Never released: the thread returns while it still owns the mutex.
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    return WaitForSingleObject(release, INFINITE);
  });
  // Makes sure the owner has the mutex before this thread tries to wait for it.
  WaitForSingleObject(taken, INFINITE);
  HANDLE ender = startThread([&] {
    // Gives the test's thread time to block on both objects before the owner is let go.
    Sleep(50);
    return SetEvent(release) ? DWORD{0} : DWORD{1};
  });
  const HANDLE both[] = {release, mutex};
  // Waiting for all needs the event and the mutex together, so it ends only once the owner has.
  // The mutex is at index 1 of the array, hence WAIT_ABANDONED_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(ReleaseMutex(mutex), TRUE);
  for (HANDLE handle : {owner, ender}) {
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
  }
  for (HANDLE handle : {mutex, taken, release}) {
    CloseHandle(handle);
  }
}

}  // namespace
