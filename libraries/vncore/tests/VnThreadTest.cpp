// VnThread as a thread: kinds, start, join, exit, the current thread, references and handles.
#include "vncore/VnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "testing/CoreModule.h"
#include "testing/MachineThreads.h"
#include "vncore/Event.h"
#include "vncore/Ref.h"
#include "vncore/Threads.h"
#include "win32/Windows.h"

namespace {

using Core::Ref;
using Core::VnThread;
using testkit::openHandles;

// A thread whose body is a test's lambda, with a flag set when the object is destroyed.
class LambdaThread : public VnThread {
 public:
  using Body = std::function<LONG_PTR(LambdaThread&)>;

  // The flag is not owned and has to outlive the object, because the destructor writes to it. That
  // may happen on the started thread, when it gives up the last reference.
  explicit LambdaThread(Body body, std::atomic<bool>* destroyed = nullptr)
      : mBody(std::move(body)), mpDestroyed(destroyed) {}
  ~LambdaThread() override {
    if (mpDestroyed != nullptr) {
      *mpDestroyed = true;
    }
  }

  // Ignores the user data and hands the body its own thread object, so that a body can call join
  // or exit on itself.
  LONG_PTR run(void*) override { return mBody(*this); }

 private:
  Body mBody;
  std::atomic<bool>* mpDestroyed;
};

Ref<LambdaThread> makeThread(LambdaThread::Body body, std::atomic<bool>* destroyed = nullptr) {
  return Ref<LambdaThread>(new LambdaThread(std::move(body), destroyed));
}

// Polls instead of joining, for tests that need the thread to have ended before they call join, or
// without any join at all. The sleep gives the other threads their turn.
void waitUntilEnded(const VnThread& thread) {
  while (thread.isRunning()) {
    Sleep(1);
  }
}

// Sets the event from a thread of its own once every other machine thread waits (the sleep ends only then in
// virtual time), so that a join called next is already waiting when the thread it joins goes on to its end.
HANDLE setWhenAllWait(Core::Event& event) {
  // The event is captured by reference, so it has to live until the caller has joined the returned
  // thread.
  return testkit::startThread([&event] {
    Sleep(1);
    event.set();
    return DWORD{0};
  });
}

class VnThreads : public testkit::CoreModule {};

TEST_F(VnThreads, MarkerKindsStandForThreadsTheLibraryDidNotStart) {
  VnThread* main = VnThread::mainThread();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->kind(), VnThread::KindMain);
  EXPECT_EQ(VnThread::current(), main);
  EXPECT_TRUE(VnThread::isMain(main));
  EXPECT_TRUE(Core::isMainThread());
  EXPECT_TRUE(main->isCurrent());
  EXPECT_EQ(main->threadId(), Core::currentThreadId());

  VnThread* placeholder = nullptr;
  // Starts with the wrong answer, so the check below fails if the lambda never stores a result.
  bool foreignIsMainThread = true;
  testkit::joinThread(testkit::startThread([&] {
    placeholder = VnThread::current();
    foreignIsMainThread = Core::isMainThread();
    return DWORD{0};
  }));
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->kind(), VnThread::KindForeign);
  EXPECT_FALSE(VnThread::isMain(placeholder));
  EXPECT_FALSE(foreignIsMainThread);

  for (VnThread* marker : {main, placeholder}) {
    // A refused join must leave the caller's variable alone, which the 5 shows.
    LONG_PTR code = 5;
    EXPECT_FALSE(marker->create(nullptr));
    EXPECT_FALSE(marker->join(&code));
    EXPECT_FALSE(marker->exit(1));
    EXPECT_EQ(code, 5);
  }
  EXPECT_EQ(log(), "") << "the marker kinds refuse without a message";
  EXPECT_FALSE(Core::exitCurrentThread(1)) << "the thread that initialised the library ended";
}

TEST_F(VnThreads, TheDriverMainKindAnnouncesItself) {
  Ref<VnThread> thread(new VnThread(VnThread::KindDriverMain));
  EXPECT_EQ(log(), "Core::VnThread::VnThread DriverMainThread\n");
  EXPECT_FALSE(thread->isRunning());
}

TEST_F(VnThreads, CreateRunsTheStartFunctionOnItsOwnThread) {
  struct Seen {
    VnThread* thread = nullptr;
    VnThread* current = nullptr;
    void* userData = nullptr;
    bool isCurrent = false;
    bool isMainThread = true;
  };
  // Static, so that the start function below can reach it without a capture.
  static Seen seen;
  Ref<VnThread> thread(new VnThread);
  Core::Event go;
  ASSERT_EQ(go.create(true, false), Core::Result::Success);
  // Counted after the event exists and before the thread does, so the final comparison covers only
  // what the thread opened.
  const std::size_t handles = openHandles();
  ASSERT_TRUE(thread->create(&go, [](void* data, VnThread* self) -> LONG_PTR {
    seen = {self, VnThread::current(), data, self->isCurrent(), Core::isMainThread()};
    // Holds the thread in its body until the event is set. Without this wait it could end before
    // the checks for a running thread and before the join.
    static_cast<Core::Event*>(data)->wait(Core::NoTimeout);
    return 77;
  }));
  EXPECT_TRUE(thread->isRunning());
  EXPECT_TRUE(thread->isCreated());
  EXPECT_EQ(thread->refCount(), 2) << "the running thread holds one reference";
  const HANDLE setter = setWhenAllWait(go);
  LONG_PTR code = 0;
  const bool joined = thread->join(&code);
  // The setter is joined before the assertion on the result, as a failing assertion leaves the
  // function and would destroy the event while the setter may still use it.
  testkit::joinThread(setter);
  ASSERT_TRUE(joined);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(seen.thread, thread.get());
  EXPECT_EQ(seen.current, thread.get());
  EXPECT_EQ(seen.userData, &go);
  EXPECT_TRUE(seen.isCurrent);
  EXPECT_FALSE(seen.isMainThread);
  EXPECT_FALSE(thread->isRunning());
  EXPECT_FALSE(thread->isCreated());
  EXPECT_FALSE(thread->isCurrent());
  // Back to the test's own reference: the thread gave up its one when it ended.
  EXPECT_EQ(thread->refCount(), 1);
  EXPECT_EQ(openHandles(), handles);
}

TEST_F(VnThreads, WithoutAStartFunctionRunIsTheBody) {
  // Each body first sleeps: the sleep ends only once every other thread waits, so the join finds it running.
  auto plain = makeThread([](LambdaThread& self) -> LONG_PTR {
    Sleep(1);
    // The qualified name calls the base version directly. A plain run would call the override and
    // so this lambda again, without end.
    return self.VnThread::run(nullptr);
  });
  ASSERT_TRUE(plain->create(nullptr));
  LONG_PTR code = 0;
  ASSERT_TRUE(plain->join(&code));
  EXPECT_EQ(code, -1) << "the base body";

  auto own = makeThread([](LambdaThread&) -> LONG_PTR {
    Sleep(1);
    return 12;
  });
  ASSERT_TRUE(own->create(nullptr));
  ASSERT_TRUE(own->join(&code));
  EXPECT_EQ(code, 12);
}

TEST_F(VnThreads, ASecondCreateIsRefusedWhileTheThreadRuns) {
  Core::Event go;
  ASSERT_EQ(go.create(true, false), Core::Result::Success);
  std::atomic<int> runs{0};
  auto thread = makeThread([&](LambdaThread&) -> LONG_PTR {
    ++runs;
    // Keeps each run alive until the event is set, so the second create and the join both meet a
    // running thread.
    return go.wait(Core::NoTimeout) == Core::Result::Success ? 0 : 1;
  });
  ASSERT_TRUE(thread->create(nullptr));
  EXPECT_FALSE(thread->create(nullptr));
  EXPECT_EQ(log(), "Core::VnThread::create - already created\n");
  // Round 0 joins the run started above, and round 1 starts the same object once more. The final
  // count of 2 also shows that the refused create ran nothing.
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      // The event is manual-reset and still set from round 0. Without the reset the second body
      // would return at once, and the join could come too late.
      ASSERT_EQ(go.reset(), Core::Result::Success);
      EXPECT_TRUE(thread->create(nullptr)) << "an ended thread object cannot start again";
    }
    const HANDLE setter = setWhenAllWait(go);
    const bool joined = thread->join(nullptr);
    testkit::joinThread(setter);
    ASSERT_TRUE(joined) << "run " << run;
  }
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(VnThreads, JoinIsRefusedWithoutAThreadAndFromTheThreadItself) {
  Ref<VnThread> never(new VnThread);
  EXPECT_FALSE(never->join(nullptr));
  // Starts at -1, which is neither answer, so a 0 proves that the join inside the body returned
  // and was refused.
  std::atomic<int> selfJoin{-1};
  auto thread = makeThread([&](LambdaThread& self) -> LONG_PTR {
    LONG_PTR code = 0;
    selfJoin = self.join(&code) ? 1 : 0;
    // Keeps the thread running until the test waits in its own join.
    Sleep(1);
    return 3;
  });
  ASSERT_TRUE(thread->create(nullptr));
  LONG_PTR code = 0;
  ASSERT_TRUE(thread->join(&code));
  EXPECT_EQ(selfJoin.load(), 0);
  EXPECT_EQ(code, 3);
}

TEST_F(VnThreads, JoinAfterTheEndDoesNotWaitOnAHandleTheThreadClosed) {
  auto thread = makeThread([](LambdaThread&) -> LONG_PTR { return 9; });
  const std::size_t handles = openHandles();
  ASSERT_TRUE(thread->create(nullptr));
  waitUntilEnded(*thread);
  // The handle value the thread closed goes to the next object: a join that still waited on it would wait for
  // an event that nobody sets.
  HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The one extra handle is the new event, so the thread's handle is already closed at this point.
  EXPECT_EQ(openHandles(), handles + 1);
  LONG_PTR code = 0;
  EXPECT_FALSE(thread->join(&code)) << "an ended thread still counted as running";
  CloseHandle(reused);
  EXPECT_EQ(openHandles(), handles);
}

TEST_F(VnThreads, JoinRacingTheEndLeaksNoHandleAndHangsOnNone) {
  // With real time the end of the thread and the join can meet in varying order, which virtual
  // time would largely settle in advance. The 300 rounds give many chances for an overlap.
  machine::ScopedClockMode realTime{machine::ClockMode::Real};
  for (LONG_PTR round = 0; round < 300; ++round) {
    auto thread = makeThread([round](LambdaThread&) -> LONG_PTR { return round; });
    const std::size_t handles = openHandles();
    ASSERT_TRUE(thread->create(nullptr));
    if (round % 2 == 0) {
      // Every other round opens and closes one more event first, which varies the timing and the
      // use of handles before the join.
      CloseHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    }
    HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    LONG_PTR code = -1;
    // Either answer is right here, depending on which side was faster. The code is checked only if
    // the join succeeded.
    if (thread->join(&code)) {
      EXPECT_EQ(code, round);
    }
    // A refused join does not show that the thread has finished, so wait for the end before
    // counting handles.
    waitUntilEnded(*thread);
    CloseHandle(reused);
    ASSERT_EQ(openHandles(), handles) << "round " << round;
  }
}

TEST_F(VnThreads, ConcurrentJoinsAllSeeTheEndAndTheCode) {
  auto thread = makeThread([](LambdaThread&) -> LONG_PTR {
    // Keeps the body running long enough for all three joins, two from helper threads and one from
    // the test, to be waiting together.
    Sleep(20);
    return 31;
  });
  const std::size_t handles = openHandles();
  ASSERT_TRUE(thread->create(nullptr));
  std::atomic<LONG_PTR> codes[2] = {0, 0};
  HANDLE joiners[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop moves on while the thread runs. The rest is
    // shared by reference and stays valid, as both joiners are joined below.
    joiners[i] = testkit::startThread([&, i] {
      LONG_PTR code = 0;
      const bool joined = thread->join(&code);
      codes[i] = code;
      return DWORD{joined ? 0u : 1u};
    });
  }
  LONG_PTR code = 0;
  EXPECT_TRUE(thread->join(&code));
  for (HANDLE joiner : joiners) {
    testkit::joinThread(joiner);
  }
  EXPECT_EQ(code, 31);
  EXPECT_EQ(codes[0].load(), 31);
  EXPECT_EQ(codes[1].load(), 31);
  EXPECT_EQ(openHandles(), handles);
}

TEST_F(VnThreads, ExitEndsTheThreadWithItsCodeAndLeaksNoHandle) {
  // One way to end the calling thread. Both are put through the same checks, as each has to give
  // back the handle and the reference that a normal return would.
  struct Case {
    const char* how;
    std::function<bool(LambdaThread&)> exit;
  };
  const Case cases[] = {
      {"VnThread::exit", [](LambdaThread& self) { return self.exit(44); }},
      {"Core::exitCurrentThread", [](LambdaThread&) { return Core::exitCurrentThread(44); }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> after{false};
    // This thread exits at once and is only watched, never joined while it runs. That shows the
    // exit itself cleans up, without help from a join.
    auto thread = makeThread([&](LambdaThread& self) -> LONG_PTR {
      c.exit(self);
      // Reached only if the exit returned, so the flag must stay false.
      after = true;
      return 1;
    });
    auto joined = makeThread([&](LambdaThread& self) -> LONG_PTR {
      // The delay lets the join below find the thread running, so that it can pick up 44. The 1
      // returned after the exit would show that the exit had no effect.
      Sleep(10);
      c.exit(self);
      return 1;
    });
    const std::size_t handles = openHandles();
    ASSERT_TRUE(thread->create(nullptr));
    LONG_PTR code = 0;
    waitUntilEnded(*thread);
    // One more sleep lets the ended thread get through its last steps before handles and
    // references are counted.
    Sleep(1);
    EXPECT_EQ(openHandles(), handles) << c.how << ": the exit leaked the thread handle";
    EXPECT_EQ(thread->refCount(), 1) << c.how << ": the exit kept the thread's reference";
    EXPECT_FALSE(after.load()) << c.how;
    EXPECT_FALSE(thread->join(&code)) << c.how;

    ASSERT_TRUE(joined->create(nullptr));
    ASSERT_TRUE(joined->join(&code)) << c.how;
    EXPECT_EQ(code, 44) << c.how;
    EXPECT_EQ(openHandles(), handles) << c.how;
  }
}

TEST_F(VnThreads, ExitIsRefusedOffTheThread) {
  Core::Event go;
  ASSERT_EQ(go.create(true, false), Core::Result::Success);
  auto thread =
      makeThread([&](LambdaThread&) -> LONG_PTR { return go.wait(Core::NoTimeout) == Core::Result::Success; });
  ASSERT_TRUE(thread->create(nullptr));
  // Called from the test's thread on another thread's object. The target must go on and end by its
  // own return, which the later join confirms.
  EXPECT_FALSE(thread->exit(1));
  bool foreignExit = true;
  testkit::joinThread(testkit::startThread([&] {
    // The helper was not started by the library, so there is no thread object of its own to end,
    // and the call has to come back with false.
    foreignExit = Core::exitCurrentThread(2);
    return DWORD{0};
  }));
  EXPECT_FALSE(foreignExit) << "a thread without a VnThread was ended";
  const HANDLE setter = setWhenAllWait(go);
  LONG_PTR code = 0;
  const bool joined = thread->join(&code);
  testkit::joinThread(setter);
  ASSERT_TRUE(joined);
  EXPECT_EQ(code, 1);
}

TEST_F(VnThreads, TheObjectLivesUntilItsThreadHasEnded) {
  std::atomic<bool> destroyed{false};
  Core::Event go;
  ASSERT_EQ(go.create(true, false), Core::Result::Success);
  {
    auto thread = makeThread(
        [&](LambdaThread&) -> LONG_PTR { return go.wait(Core::NoTimeout) == Core::Result::Success; }, &destroyed);
    // The test's only reference goes at the end of this block. From there on the object lives by
    // the reference that the running thread holds.
    ASSERT_TRUE(thread->create(nullptr));
  }
  Sleep(5);
  EXPECT_FALSE(destroyed.load()) << "the running thread held no reference";
  go.set();
  // No reference is left to join with, so the flag is the only sign of the end. Returning earlier
  // would destroy the event and the flag while the thread still uses them.
  while (!destroyed.load()) {
    Sleep(1);
  }
}

}  // namespace
