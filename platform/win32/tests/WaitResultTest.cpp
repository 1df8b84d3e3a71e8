// The result of each wait on each primitive in each state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/Clock.h"
#include "testing/MachineThreads.h"
#include "win32/Windows.h"

namespace {

using testkit::startThread;

// Builds waitable objects in a wanted state and owns their handles until the test ends. The
// builders are public because the case tables below call them through a reference from plain
// functions, outside the class.
class WaitResults : public ::testing::Test {
 public:
  // Keeps a handle to close when the test ends.
  HANDLE keep(HANDLE handle) {
    // The check does not stop the test, as a function that returns a value cannot use a fatal
    // assertion. A null handle is kept and returned all the same.
    EXPECT_NE(handle, nullptr);
    mHandles.push_back(handle);
    return handle;
  }

  // Keeps a thread handle; the test waits for the thread before it ends.
  HANDLE keepThread(HANDLE thread) {
    EXPECT_NE(thread, nullptr);
    mThreads.push_back(thread);
    return thread;
  }

  // A thread that runs first, then waits until the test ends.
  HANDLE startHelper(std::function<void()> first) {
    // Copied to a local so that the thread captures the handle itself and not the fixture.
    HANDLE finish = mFinish;
    // Both captures are by value, because this function returns while the thread is still running.
    return keepThread(startThread([first, finish] {
      first();
      return WaitForSingleObject(finish, INFINITE);
    }));
  }

  // With manual FALSE the event resets itself as soon as one wait succeeds.
  HANDLE event(BOOL manual, BOOL set) { return keep(CreateEventA(nullptr, manual, set, nullptr)); }

  // A mutex whose owner thread has ended without releasing it.
  HANDLE abandonedMutex() {
    HANDLE mutex = keep(CreateMutexA(nullptr, FALSE, nullptr));
    // The thread takes the free mutex and returns at once, so it ends as the owner.
    HANDLE owner = keepThread(startThread([mutex] { return WaitForSingleObject(mutex, INFINITE); }));
    // The mutex counts as abandoned only once its owner has ended, so the end is awaited before
    // the handle is handed out.
    EXPECT_EQ(WaitForSingleObject(owner, INFINITE), WAIT_OBJECT_0);
    return mutex;
  }

  // A mutex that a live thread owns.
  HANDLE mutexOwnedElsewhere() {
    HANDLE mutex = keep(CreateMutexA(nullptr, FALSE, nullptr));
    // The helper sets this once it has the mutex. Without that step the test could poll first and
    // take the mutex itself.
    HANDLE owned = event(TRUE, FALSE);
    startHelper([mutex, owned] {
      WaitForSingleObject(mutex, INFINITE);
      SetEvent(owned);
    });
    EXPECT_EQ(WaitForSingleObject(owned, INFINITE), WAIT_OBJECT_0);
    return mutex;
  }

  // A thread handle whose thread waits until the test ends.
  HANDLE runningThread() {
    return startHelper([] {});
  }

  // Returns only after the thread has ended, so the handle is already signalled. The exit code 3
  // plays no part in a wait's result.
  HANDLE endedThread() {
    HANDLE thread = keepThread(startThread([] { return DWORD{3}; }));
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    return thread;
  }

 protected:
  // The order matters. Helpers wait on mFinish, so it is set first or the joins would never
  // return. Threads are joined before the other handles are closed, because helpers use some of
  // those, and mFinish is closed last.
  void TearDown() override {
    SetEvent(mFinish);
    for (HANDLE thread : mThreads) {
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      CloseHandle(thread);
    }
    for (HANDLE handle : mHandles) {
      CloseHandle(handle);
    }
    CloseHandle(mFinish);
  }

  // Declared first, so the clock is virtual before any other member is created and until after the
  // others are gone.
  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  // Manual reset, so one SetEvent releases all helpers, however many a test started.
  HANDLE mFinish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> mHandles;
  std::vector<HANDLE> mThreads;
};

struct SingleCase {
  const char* name;
  // Called inside the running test, so each case gets fresh objects. A plain function pointer is
  // enough because the lambdas in the table capture nothing.
  HANDLE (*make)(WaitResults&);
  std::vector<DWORD> polls;  // results of consecutive WaitForSingleObject(handle, 0)
  DWORD lastError;           // after a WAIT_FAILED
};

// GoogleTest finds this by argument lookup and prints the case name in place of the raw bytes of
// the struct.
void PrintTo(const SingleCase& c, std::ostream* out) {
  *out << c.name;
}

class SingleWait : public WaitResults, public ::testing::WithParamInterface<SingleCase> {};

// The event was signalled when it was closed, so a wait that still reached it would succeed and
// not fail. The handle is not given to keep, which would close it a second time.
HANDLE closedHandle(WaitResults&) {
  HANDLE handle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(handle);
  return handle;
}

// Consecutive polls show what a successful wait takes. A manual event stays set and an auto event
// is used up by the first poll. A semaphore starting at 2 gives two successes, then a timeout. A
// free mutex succeeds twice because its owner may take it again. An abandoned one reports that
// once, and the second poll is an ordinary repeat by the new owner.
const SingleCase kSingleCases[] = {
    {"ManualEventSet", [](WaitResults& t) { return t.event(TRUE, TRUE); }, {WAIT_OBJECT_0, WAIT_OBJECT_0}, 0},
    {"ManualEventUnset", [](WaitResults& t) { return t.event(TRUE, FALSE); }, {WAIT_TIMEOUT}, 0},
    {"AutoEventSet", [](WaitResults& t) { return t.event(FALSE, TRUE); }, {WAIT_OBJECT_0, WAIT_TIMEOUT}, 0},
    {"AutoEventReset",
     [](WaitResults& t) {
       HANDLE event = t.event(FALSE, TRUE);
       ResetEvent(event);
       return event;
     },
     {WAIT_TIMEOUT},
     0},
    {"SemaphoreOfTwo",
     [](WaitResults& t) { return t.keep(CreateSemaphoreA(nullptr, 2, 5, nullptr)); },
     {WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_TIMEOUT},
     0},
    {"SemaphoreEmpty",
     [](WaitResults& t) { return t.keep(CreateSemaphoreA(nullptr, 0, 1, nullptr)); },
     {WAIT_TIMEOUT},
     0},
    {"MutexFree",
     [](WaitResults& t) { return t.keep(CreateMutexA(nullptr, FALSE, nullptr)); },
     {WAIT_OBJECT_0, WAIT_OBJECT_0},
     0},
    {"MutexOwnedByCaller",
     [](WaitResults& t) { return t.keep(CreateMutexA(nullptr, TRUE, nullptr)); },
     {WAIT_OBJECT_0},
     0},
    {"MutexOwnedElsewhere", [](WaitResults& t) { return t.mutexOwnedElsewhere(); }, {WAIT_TIMEOUT, WAIT_TIMEOUT}, 0},
    {"MutexAbandoned", [](WaitResults& t) { return t.abandonedMutex(); }, {WAIT_ABANDONED, WAIT_OBJECT_0}, 0},
    {"ThreadEnded", [](WaitResults& t) { return t.endedThread(); }, {WAIT_OBJECT_0, WAIT_OBJECT_0}, 0},
    {"ThreadRunning", [](WaitResults& t) { return t.runningThread(); }, {WAIT_TIMEOUT}, 0},
    {"CurrentThread", [](WaitResults&) { return GetCurrentThread(); }, {WAIT_TIMEOUT}, 0},
    {"ClosedHandle", closedHandle, {WAIT_FAILED}, ERROR_INVALID_HANDLE},
    {"NullHandle", [](WaitResults&) { return HANDLE{nullptr}; }, {WAIT_FAILED}, ERROR_INVALID_HANDLE},
    {"ForeignValue",
     [](WaitResults&) { return reinterpret_cast<HANDLE>(ULONG_PTR{0x12344}); },
     {WAIT_FAILED},
     ERROR_INVALID_HANDLE},
};

TEST_P(SingleWait, GivesTheResultOfTheObjectsState) {
  const SingleCase& c = GetParam();
  // Objects are made on the same thread that polls them, which matters for a mutex created as
  // owned by its caller.
  HANDLE handle = c.make(*this);
  for (std::size_t i = 0; i < c.polls.size(); ++i) {
    SetLastError(0);
    // The timeout of 0 never blocks, so each poll shows the state at that moment and the next one
    // shows what this one changed.
    EXPECT_EQ(WaitForSingleObject(handle, 0), c.polls[i]) << "poll " << i;
    if (c.polls[i] == WAIT_FAILED) {
      EXPECT_EQ(GetLastError(), c.lastError);
    }
  }
}

// The name passed here becomes part of the test's name, so each must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Win32, SingleWait, ::testing::ValuesIn(kSingleCases),
                         [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

struct MultipleCase {
  const char* name;
  std::vector<HANDLE> (*make)(WaitResults&);
  BOOL waitAll;
  // When any object will do, the index of the one taken is added to WAIT_OBJECT_0 or
  // WAIT_ABANDONED_0.
  DWORD result;
  DWORD lastError;  // after a WAIT_FAILED
};

void PrintTo(const MultipleCase& c, std::ostream* out) {
  *out << c.name;
}

class MultipleWait : public WaitResults, public ::testing::WithParamInterface<MultipleCase> {};

const MultipleCase kMultipleCases[] = {
    {"AnyTakesTheSignalledOne",
     [](WaitResults& t) {
       return std::vector<HANDLE>{t.event(TRUE, FALSE), t.event(TRUE, TRUE)};
     },
     FALSE, WAIT_OBJECT_0 + 1, 0},
    {"AnyTakesTheLowestOfSeveral",
     [](WaitResults& t) {
       // Indexes 1 and 2 are both set, and the lower one, 1, is reported.
       return std::vector<HANDLE>{t.event(TRUE, FALSE), t.event(TRUE, TRUE), t.event(TRUE, TRUE)};
     },
     FALSE, WAIT_OBJECT_0 + 1, 0},
    {"AnyReportsTheAbandonedMutex",
     [](WaitResults& t) {
       // The event at 0 is unset, so the mutex at 1 is taken and its abandonment shows in the base
       // value of the result.
       return std::vector<HANDLE>{t.event(TRUE, FALSE), t.abandonedMutex()};
     },
     FALSE, WAIT_ABANDONED_0 + 1, 0},
    {"AnyTimesOut",
     [](WaitResults& t) {
       return std::vector<HANDLE>{t.event(TRUE, FALSE), t.mutexOwnedElsewhere()};
     },
     FALSE, WAIT_TIMEOUT, 0},
    {"AllSignalled",
     [](WaitResults& t) {
       // A successful wait for all gives plain WAIT_OBJECT_0, with no index to report.
       return std::vector<HANDLE>{t.event(FALSE, TRUE), t.endedThread()};
     },
     TRUE, WAIT_OBJECT_0, 0},
    {"AllButOne",
     [](WaitResults& t) {
       return std::vector<HANDLE>{t.event(TRUE, TRUE), t.runningThread()};
     },
     TRUE, WAIT_TIMEOUT, 0},
    {"AllWithAnAbandonedMutex",
     [](WaitResults& t) {
       // Both mutexes are taken, at 1 and 2. The result names the first abandoned one, hence the
       // added 1.
       return std::vector<HANDLE>{t.event(TRUE, TRUE), t.abandonedMutex(), t.abandonedMutex()};
     },
     TRUE, WAIT_ABANDONED_0 + 1, 0},
    {"AllWithADuplicate",
     [](WaitResults& t) {
       // A wait for all refuses a repeated handle, even though the event is signalled.
       HANDLE event = t.event(TRUE, TRUE);
       return std::vector<HANDLE>{event, event};
     },
     TRUE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
    {"AnyWithAnInvalidHandle",
     [](WaitResults& t) {
       // The event at index 0 is set and could satisfy the wait, yet one bad handle makes the
       // whole call fail.
       return std::vector<HANDLE>{t.event(TRUE, TRUE), closedHandle(t)};
     },
     FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
};

TEST_P(MultipleWait, GivesTheResultOfTheObjectsStates) {
  const MultipleCase& c = GetParam();
  const std::vector<HANDLE> handles = c.make(*this);
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), c.waitAll, 0), c.result);
  if (c.result == WAIT_FAILED) {
    EXPECT_EQ(GetLastError(), c.lastError);
  }
}

INSTANTIATE_TEST_SUITE_P(Win32, MultipleWait, ::testing::ValuesIn(kMultipleCases),
                         [](const ::testing::TestParamInfo<MultipleCase>& info) {
                           return std::string(info.param.name);
                         });

// The semaphore is available but the mutex is not, so the wait for both times out after 10 ms. It
// must not have taken the semaphore's single count on the way, which the last poll proves by
// taking it.
TEST_F(WaitResults, AFailedWaitForAllTakesNothing) {
  HANDLE semaphore = keep(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE mutex = mutexOwnedElsewhere();
  const HANDLE both[] = {semaphore, mutex};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << "the semaphore lost its count";
}

TEST_F(WaitResults, MalformedRequestsFail) {
  // The local variable hides the method of the same name, hence the explicit this.
  HANDLE event = this->event(TRUE, TRUE);
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event);
  struct Case {
    DWORD count;
    const HANDLE* handles;
  };
  // No handles, one more than the maximum, and a null array.
  const Case cases[] = {{0, &event}, {MAXIMUM_WAIT_OBJECTS + 1, tooMany.data()}, {1, nullptr}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Exactly the maximum is accepted. All entries are the same handle, so duplicates are allowed
  // when any object will do.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, tooMany.data(), FALSE, 0), WAIT_OBJECT_0);
}

// Each handle is open but names another kind of object than the call needs. The error is the same
// as for a handle that is not open.
TEST_F(WaitResults, ObjectsOfTheWrongKindAreInvalidHandles) {
  HANDLE event = this->event(TRUE, FALSE);
  HANDLE semaphore = keep(CreateSemaphoreA(nullptr, 0, 1, nullptr));
  HANDLE mutex = keep(CreateMutexA(nullptr, FALSE, nullptr));
  SetLastError(0);
  EXPECT_EQ(SetEvent(semaphore), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(ReleaseSemaphore(mutex, 1, nullptr), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(ReleaseMutex(event), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(ResetEvent(GetCurrentThread()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WaitResults, SemaphoreCreationAndReleaseCheckTheirCounts) {
  struct Case {
    LONG initial;
    LONG maximum;
  };
  // A negative start, a maximum of zero, and a start above the maximum.
  for (const Case& c : {Case{-1, 1}, Case{0, 0}, Case{2, 1}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Starts at 1 of 3. Releasing 0 is refused, and releasing 3 would give 4, so it fails and
  // previous keeps its -1. Releasing 2 fills it to 3 and reports the old count 1, after which even
  // one more is too many.
  HANDLE semaphore = keep(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  LONG previous = -1;
  EXPECT_EQ(ReleaseSemaphore(semaphore, 0, &previous), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 3, &previous), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(previous, -1);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 2, &previous), TRUE);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 1, &previous), FALSE) << "the count passed its maximum";
}

}  // namespace
