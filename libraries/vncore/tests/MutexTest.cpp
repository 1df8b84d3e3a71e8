// The named mutex: one object for every process of the machine, ownership per object, abandonment.
#include "vncore/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "testing/MachineThreads.h"
#include "testing/VirtualTime.h"
#include "vncore/Wait.h"
#include "win32/Windows.h"

namespace {

using testkit::joinProcessThread;
using testkit::joinThread;
using testkit::startInOtherProcess;
using testkit::startThread;

// A thread of another process that owns a named mutex until the test lets it go.
class OtherProcess {
 public:
  // Returns only after the other process has tried to take the mutex, so the test can rely on the
  // mutex being held. The events have names because a handle belongs to one process: the thread
  // opens the same two by name.
  explicit OtherProcess(const std::string& name)
      : mHeld(CreateEventA(nullptr, TRUE, FALSE, (name + ".held").c_str())),
        mRelease(CreateEventA(nullptr, TRUE, FALSE, (name + ".release").c_str())) {
    mThread = startInOtherProcess([name] {
      HANDLE held = CreateEventA(nullptr, TRUE, FALSE, (name + ".held").c_str());
      HANDLE release = CreateEventA(nullptr, TRUE, FALSE, (name + ".release").c_str());
      Mutex mutex;
      // Waits 0 ms, so a mutex that is already taken shows up as a failure instead of blocking the
      // test.
      const bool ready = mutex.create(name.c_str(), false, false) && mutex.lock(0) == Mutex::Locked;
      // Set even if the lock failed, since the constructor waits without limit; the failure is
      // reported by the thread's result of 1.
      SetEvent(held);
      WaitForSingleObject(release, INFINITE);
      // Unlocks before the thread ends, so the mutex is given back and not abandoned.
      mutex.unlock();
      CloseHandle(release);
      CloseHandle(held);
      return DWORD{ready ? 0u : 1u};
    });
    WaitForSingleObject(mHeld, INFINITE);
  }

  // Lets the thread unlock and end; its result (0: it held the mutex as asked).
  DWORD finish() {
    SetEvent(mRelease);
    const DWORD result = joinProcessThread(mThread);
    // Marks the thread as joined, so that the destructor does not finish it a second time.
    mThread.reset();
    return result;
  }

  ~OtherProcess() {
    if (mThread) {
      finish();
    }
    CloseHandle(mRelease);
    CloseHandle(mHeld);
  }

 private:
  HANDLE mHeld;
  HANDLE mRelease;
  std::shared_ptr<machine::Thread> mThread;
};

// Runs body on a thread of another process and returns its result.
DWORD inOtherProcess(std::function<DWORD()> body) {
  return joinProcessThread(startInOtherProcess(std::move(body)));
}

// Whether a thread of another process can take the named mutex at once (it releases it again).
bool takenElsewhere(const char* name) {
  // Goes through a Mutex of its own in another process, so it tests the system's object and not
  // the owner noted in the test's Mutex. A result of 1 stands for a failed open as well as for a
  // mutex that is held.
  return inOtherProcess([name] {
           Mutex mutex;
           if (!mutex.open(name) || !mutex.tryLock()) {
             return DWORD{1};
           }
           mutex.unlock();
           return DWORD{0};
         }) == 0;
}

// Runs in virtual time, which is what lets a test compare elapsed milliseconds exactly.
class NamedMutex : public testkit::VirtualTimeTest {};

TEST_F(NamedMutex, CreateRecordsOnlyTheOwnershipItWasGranted) {
  struct Case {
    const char* what;
    bool othersHold;
    bool initiallyOwned;
    bool failIfExists;
    bool created;
    bool owner;
  };
  // The owner is recorded only for a new name with ownership asked. For an existing name the
  // request still yields a valid handle but no ownership, and with failIfExists not even a handle.
  const Case cases[] = {
      {"new name, not owned", false, false, false, true, false},
      {"new name, owned", false, true, false, true, true},
      {"new name, fail if it exists", false, true, true, true, true},
      {"existing name, not owned", true, false, false, true, false},
      {"existing name, owned asked", true, true, false, true, false},
      {"existing name, fail if it exists", true, false, true, false, false},
      {"existing name, owned, fail if it exists", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    // A name of its own for each case, so that none finds the mutex of another.
    const std::string name = std::string("Tarvik.VnCore.Create.") + c.what;
    std::unique_ptr<OtherProcess> other;
    if (c.othersHold) {
      other = std::make_unique<OtherProcess>(name);
    }
    Mutex mutex;
    EXPECT_EQ(mutex.create(name.c_str(), c.initiallyOwned, c.failIfExists), c.created) << c.what;
    EXPECT_EQ(mutex.isValid(), c.created) << c.what;
    EXPECT_EQ(mutex.owner(), c.owner ? GetCurrentThreadId() : 0u) << c.what;
    if (c.othersHold && c.created) {
      EXPECT_EQ(mutex.lock(10), Mutex::LockTimeout) << c.what << ": locked a mutex another process owns";
      EXPECT_FALSE(mutex.tryLock()) << c.what;
    }
    if (other) {
      // Makes the holder unlock first; otherwise the unlimited lock below would never return.
      EXPECT_EQ(other->finish(), 0u) << c.what;
    }
    if (c.created) {
      EXPECT_EQ(mutex.lock(Core::NoTimeout), Mutex::Locked) << c.what;
      mutex.unlock();
    }
  }
}

TEST_F(NamedMutex, CreateAndOpenNeedAnEmptyObjectAndAnExistingName) {
  Mutex mutex;
  EXPECT_FALSE(mutex.open("Tarvik.VnCore.Nobody"));
  EXPECT_FALSE(mutex.isValid());
  ASSERT_TRUE(mutex.create("Tarvik.VnCore.Open", true, false));
  // create refuses an object that already has a handle, whereas open, further down, closes the old
  // handle and takes the new one.
  EXPECT_FALSE(mutex.create("Tarvik.VnCore.Other", false, false)) << "a second create on one object";

  Mutex second;
  EXPECT_TRUE(second.open("Tarvik.VnCore.Open"));
  EXPECT_EQ(second.owner(), 0u);
  EXPECT_TRUE(mutex.open("Tarvik.VnCore.Open"));
  // The mutex was created as owned, so this shows that open resets the owner along with the
  // handle.
  EXPECT_EQ(mutex.owner(), 0u) << "open kept the ownership of the handle it closed";
}

TEST_F(NamedMutex, WithoutAHandleNothingIsLocked) {
  Mutex mutex;
  // Fails at once in spite of the unlimited time-out, as there is nothing to wait on; unlock and
  // close must do nothing.
  EXPECT_EQ(mutex.lock(Core::NoTimeout), Mutex::LockFailed);
  EXPECT_FALSE(mutex.tryLock());
  mutex.unlock();
  mutex.close();
  EXPECT_EQ(mutex.owner(), 0u);
}

TEST_F(NamedMutex, TheOwnersSecondLockDoesNotCountSoOneUnlockFreesIt) {
  const char* name = "Tarvik.VnCore.Twice";
  Mutex mutex;
  ASSERT_TRUE(mutex.create(name, false, false));
  EXPECT_EQ(mutex.lock(Core::NoTimeout), Mutex::Locked);
  // A Win32 mutex counts the waits of its owner and wants as many releases. Here the repeated lock
  // and the tryLock succeed without adding to that count, so the single unlock below is enough.
  EXPECT_EQ(mutex.lock(Core::NoTimeout), Mutex::Locked);
  EXPECT_TRUE(mutex.tryLock());
  EXPECT_FALSE(takenElsewhere(name));
  mutex.unlock();
  EXPECT_EQ(mutex.owner(), 0u);
  EXPECT_TRUE(takenElsewhere(name)) << "the first unlock did not free the mutex";

  // Another process owns the mutex now, so the extra unlock must neither free it nor make the next
  // tryLock succeed.
  OtherProcess holder(name);
  mutex.unlock();
  EXPECT_FALSE(mutex.tryLock()) << "a second unlock released something";
  EXPECT_EQ(holder.finish(), 0u);
}

TEST_F(NamedMutex, ThreadsOfOneObjectWaitForEachOther) {
  Mutex mutex;
  // Owned by the test thread from the start, so the other thread's first lock has to wait.
  ASSERT_TRUE(mutex.create("Tarvik.VnCore.Threads", true, false));
  std::atomic<int> polled{-1};
  std::atomic<int> locked{-1};
  std::atomic<DWORD> ownerAfter{0};
  std::atomic<machine::Ticks> lockedAt{0};
  const machine::Ticks start = testkit::nowMs();
  HANDLE other = startThread([&] {
    // Times out at 20 ms, as the mutex is held for 50. The second lock then waits the remaining 30
    // and succeeds at 50, the value checked against lockedAt.
    polled = mutex.lock(20);
    locked = mutex.lock(Core::NoTimeout);
    lockedAt = testkit::nowMs();
    ownerAfter = mutex.owner();
    mutex.unlock();
    return DWORD{0};
  });
  Sleep(50);
  EXPECT_EQ(mutex.owner(), GetCurrentThreadId());
  mutex.unlock();
  joinThread(other);
  EXPECT_EQ(polled.load(), Mutex::LockTimeout);
  EXPECT_EQ(locked.load(), Mutex::Locked);
  EXPECT_EQ(lockedAt.load() - start, 50);
  EXPECT_NE(ownerAfter.load(), 0u);
  // Both threads share one Mutex object, so its owner has to change to the thread that got the
  // lock.
  EXPECT_NE(ownerAfter.load(), GetCurrentThreadId());
  EXPECT_EQ(mutex.owner(), 0u);
}

TEST_F(NamedMutex, AMutexAbandonedByAnEndedProcessIsAcquired) {
  struct Case {
    const char* how;
    std::function<bool(Mutex&)> take;
  };
  const Case cases[] = {
      {"lock", [](Mutex& m) { return m.lock(Core::NoTimeout) == Mutex::Locked; }},
      {"lock with a time-out", [](Mutex& m) { return m.lock(100) == Mutex::Locked; }},
      {"tryLock", [](Mutex& m) { return m.tryLock(); }},
  };
  for (const Case& c : cases) {
    const std::string name = std::string("Tarvik.VnCore.Abandoned.") + c.how;
    Mutex mutex;
    // This handle keeps the named mutex alive once the other process has ended; without it the
    // abandoned state would be gone with the last handle.
    ASSERT_TRUE(mutex.create(name.c_str(), false, false));
    EXPECT_EQ(inOtherProcess([&name] {
                Mutex theirs;
                // Ends while holding the lock and without an unlock, which abandons the mutex.
                return DWORD{theirs.open(name.c_str()) && theirs.lock(Core::NoTimeout) == Mutex::Locked ? 0u : 1u};
              }),
              0u);
    // Windows reports an abandoned mutex with a wait result of its own, though the waiter does
    // become its owner; all three ways must treat that as locked.
    EXPECT_TRUE(c.take(mutex)) << c.how;
    EXPECT_EQ(mutex.owner(), GetCurrentThreadId()) << c.how;
    // Checks from outside that the ownership is real and not merely noted in the object.
    EXPECT_FALSE(takenElsewhere(name.c_str())) << c.how;
    mutex.unlock();
    EXPECT_TRUE(takenElsewhere(name.c_str())) << c.how;
  }
}

TEST_F(NamedMutex, CloseGivesUpTheHandleAndTheOwner) {
  const std::size_t before = testkit::openHandles();
  {
    Mutex mutex;
    ASSERT_TRUE(mutex.create("Tarvik.VnCore.Close", true, false));
    EXPECT_EQ(testkit::openHandles(), before + 1);
    mutex.close();
    EXPECT_FALSE(mutex.isValid());
    EXPECT_EQ(mutex.owner(), 0u);
    EXPECT_EQ(testkit::openHandles(), before);
    // A closed object is empty again and may be created anew. It is left open on purpose, for the
    // destructor to close at the end of the block.
    ASSERT_TRUE(mutex.create("Tarvik.VnCore.Close", false, false));
  }
  EXPECT_EQ(testkit::openHandles(), before) << "the destructor kept its handle";
}

}  // namespace
