// The VnThread message queue: synchronous calls and posts, the loop and its hooks, and what happens to records
// when a loop or a thread ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "LoopThread.h"
#include "testing/CoreModule.h"
#include "testing/MachineThreads.h"
#include "vncore/Event.h"
#include "vncore/Threads.h"
#include "win32/Windows.h"

namespace {

using Core::Message;
using Core::Ref;
using Core::Result;
using Core::VnThread;
using vncore_test::LoopThread;
using vncore_test::runWork;
using vncore_test::startLoop;
using vncore_test::stopLoop;
using vncore_test::Work;

// Runs a message's function for onMessage and counts the calls; its user pointer must be its own address.
class Target : public Object {
 public:
  // A wrong user pointer gives -100, a result that none of the tests expects, so a mixed-up
  // argument shows in the caller's result.
  LONG_PTR onMessage(void* user, Core::MessageFunction function, void* argument) override {
    ++mCalls;
    return user == this ? function(argument) : -100;
  }
  std::atomic<int> mCalls{0};
};

// A thread body that waits on an event, written as a start function: the user data is the event.
LONG_PTR waitForEvent(void* event, VnThread*) {
  // Never takes a record from the queue, so a thread with this body ends with the records it
  // accepted still waiting.
  return static_cast<Core::Event*>(event)->wait(Core::NoTimeout) == Result::Success ? 1 : 0;
}

// Holds one reference to the target for the length of a test. The tests read a count of 2 as one
// record still holding the target, and 1 as none.
class MessageQueue : public testkit::CoreModule {
 protected:
  void SetUp() override {
    CoreModule::SetUp();
    mTarget->addRef();
  }
  void TearDown() override {
    mTarget->release();
    CoreModule::TearDown();
  }

  Target* mTarget = new Target;
};

TEST_F(MessageQueue, EveryCallFormRunsOnTheThreadAndReturnsTheResult) {
  auto thread = startLoop();
  // Taken after the loop has started, so that only handles opened by the calls can make a
  // difference.
  const std::size_t handles = testkit::openHandles();
  VnThread* ranOn = nullptr;
  Work work{[&]() -> LONG_PTR {
    ranOn = VnThread::current();
    return 61;
  }};
  struct Case {
    const char* form;
    std::function<LONG_PTR()> call;
    LONG_PTR result;
  };
  const Case cases[] = {
      {"call", [&] { return thread->call(runWork, &work); }, 61},
      {"call with a caller function", [&] { return thread->call(Core::callFunction, nullptr, runWork, &work); }, 61},
      {"callObject", [&] { return thread->callObject(mTarget, mTarget, runWork, &work); }, 61},
  };
  for (const Case& c : cases) {
    // Cleared for each form, so that a form which runs nothing cannot pass on the thread noted by
    // the one before.
    ranOn = nullptr;
    EXPECT_EQ(c.call(), c.result) << c.form;
    EXPECT_EQ(ranOn, thread.get()) << c.form;
  }
  EXPECT_EQ(mTarget->refCount(), 1) << "the record kept its target";
  EXPECT_EQ(testkit::openHandles(), handles) << "a call left its event open";
  EXPECT_EQ(stopLoop(*thread), 1);
}

TEST_F(MessageQueue, OnTheThreadItselfEveryFormRunsAtOnce) {
  auto thread = startLoop();
  std::vector<std::string> order;
  Work inner{[&]() -> LONG_PTR {
    order.push_back("inner");
    return 5;
  }};
  // Runs on the loop's own thread. Were its calls queued, it would wait for records that only it
  // could get to; they have to run in place.
  Work outer{[&]() -> LONG_PTR {
    LONG_PTR sum = thread->call(runWork, &inner);
    sum += thread->call(Core::callFunction, nullptr, runWork, &inner);
    sum += thread->callObject(mTarget, mTarget, runWork, &inner);
    // The word is added after post() returns, so "inner" standing before "posted" shows that the
    // record ran inside the post.
    order.push_back(thread->post(Core::callFunction, nullptr, runWork, &inner) ? "posted" : "refused");
    order.push_back(thread->postObject(mTarget, mTarget, runWork, &inner) ? "posted" : "refused");
    return sum;
  }};
  // Three calls of 5 each make 15; the two posts add nothing to the sum.
  EXPECT_EQ(thread->call(runWork, &outer), 15);
  EXPECT_EQ(order, (std::vector<std::string>{"inner", "inner", "inner", "inner", "posted", "inner", "posted"}));
  // Only callObject and postObject go through the target, once each.
  EXPECT_EQ(mTarget->mCalls.load(), 2);
  EXPECT_EQ(mTarget->refCount(), 1);
  stopLoop(*thread);
}

TEST_F(MessageQueue, ARecordThatIsNotAcceptedIsRefusedAtOnce) {
  // Neither created nor enabled for messaging, so its queue takes no records.
  Ref<VnThread> idle(new VnThread);
  int runs = 0;
  Work work{[&]() -> LONG_PTR { return ++runs; }};
  // A refused call gives -1 and logs a line, while a refused post gives false, here 0, and logs
  // nothing.
  struct Case {
    const char* form;
    std::function<LONG_PTR()> send;
    LONG_PTR refused;
    bool logged;
  };
  const Case cases[] = {
      {"call", [&] { return idle->call(runWork, &work); }, -1, true},
      {"call with a caller function", [&] { return idle->call(Core::callFunction, nullptr, runWork, &work); }, -1,
       true},
      {"callObject", [&] { return idle->callObject(mTarget, mTarget, runWork, &work); }, -1, true},
      {"post", [&] { return LONG_PTR{idle->post(Core::callFunction, nullptr, runWork, &work)}; }, 0, false},
      {"postObject", [&] { return LONG_PTR{idle->postObject(mTarget, mTarget, runWork, &work)}; }, 0, false},
  };
  for (const Case& c : cases) {
    // The log is compared as a whole, so each case needs it empty.
    clearLog();
    EXPECT_EQ(c.send(), c.refused) << c.form;
    EXPECT_EQ(log(), c.logged ? "VnThread::queueMessage - not accepting messages\n" : "") << c.form;
    EXPECT_EQ(mTarget->refCount(), 1) << c.form << ": the refused record kept its target";
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(MessageQueue, QueueMessageChecksTheRecordAndTheState) {
  Ref<VnThread> idle(new VnThread);
  EXPECT_EQ(idle->queueMessage(nullptr), Result::BadArgument);
  Message record;
  // Takes a reference to the target, which stays with the record whether or not queueMessage
  // accepts it.
  Message::initForObject(&record, nullptr, mTarget, mTarget, runWork, nullptr);
  EXPECT_EQ(idle->queueMessage(&record), Result::WrongState);
  EXPECT_EQ(log(), "VnThread::queueMessage - not accepting messages\n");
  // -1 is the value that init left. A refused record still belongs to the caller, target reference
  // included, so the caller has to destroy it.
  EXPECT_EQ(record.mResult, -1) << "the refused record was touched";
  EXPECT_EQ(record.mpTarget, mTarget);
  Message::destroy(&record);

  clearLog();
  // Starts out non-null, so the null found afterwards was written by getMessage itself.
  Message* taken = &record;
  EXPECT_FALSE(idle->getMessage(&taken, 0));
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(log(), "Core::VnThread::getMessage mMessageState 0 unexpected\n");
}

// Drains the queue by hand with getMessage instead of runMessageLoop, to see what each single
// fetch returns.
TEST_F(MessageQueue, ThreePostsWhileTheOwnerSleepsRunInOrderAfterOneWakeUp) {
  struct Context {
    Core::Event ready;
    Core::Event go;
    std::vector<int> order;
    std::vector<std::string> steps;
  };
  Context context;
  context.ready.create(true, false);
  context.go.create(true, false);
  Ref<VnThread> thread(new VnThread);
  ASSERT_TRUE(thread->create(&context, [](void* data, VnThread* self) -> LONG_PTR {
    auto& c = *static_cast<Context*>(data);
    // Comes before ready is set, so that messaging is already on when the test begins to post.
    self->enableMessaging();
    c.ready.set();
    // Keeps the owner asleep until the three records are queued.
    c.go.wait(Core::NoTimeout);
    Message* record = nullptr;
    // The first three fetches each get a record. The fourth succeeds without one, using up the
    // single wake-up left over, and the fifth finds neither a record nor a wake-up and fails after
    // its 10 ms.
    const LONG waits[] = {Core::NoTimeout, 0, 0, 0, 10};
    for (LONG wait : waits) {
      const bool got = self->getMessage(&record, wait);
      c.steps.push_back(!got ? "failed" : record == nullptr ? "none" : "record");
      if (record != nullptr) {
        Message::dispatch(record, false);
      }
    }
    return 0;
  }));
  context.ready.wait(Core::NoTimeout);
  int values[3] = {1, 2, 3};
  for (int& value : values) {
    // On the heap because post() returns before the record has run; the posted function takes
    // ownership and deletes it. The reference to value stays good because the array outlives the
    // join below.
    Work* work = new Work{[&context, &value]() -> LONG_PTR {
      context.order.push_back(value);
      return 0;
    }};
    ASSERT_TRUE(thread->post(
        [](void*, Core::MessageFunction, void* argument) -> LONG_PTR {
          const std::unique_ptr<Work> owned(static_cast<Work*>(argument));
          return owned->body();
        },
        nullptr, nullptr, work));
  }
  context.go.set();
  // The vectors are plain ones written by the other thread, so they may be read only after this
  // join.
  ASSERT_TRUE(thread->join(nullptr));
  EXPECT_EQ(context.order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(context.steps, (std::vector<std::string>{"record", "record", "record", "none", "failed"}))
      << "the three posts left more than one wake-up";
}

TEST_F(MessageQueue, TheLoopRunsOnlyOnItsThreadAndOnlyOnce) {
  Ref<VnThread> stranger(new VnThread);
  // This object has no thread at all, so the caller cannot be on it.
  EXPECT_FALSE(stranger->runMessageLoop(nullptr, nullptr, nullptr, nullptr, 0));
  auto thread = startLoop();
  EXPECT_FALSE(thread->runMessageLoop(nullptr, nullptr, nullptr, nullptr, 0)) << "a loop ran off its thread";
  // Both refusals so far came from the wrong thread and are silent; only the nested loop below
  // logs a line.
  EXPECT_EQ(log(), "");
  // Runs on the right thread, so it gets past that check and fails because messaging is already
  // enabled by the outer loop.
  Work nested{[&]() -> LONG_PTR { return thread->runMessageLoop(nullptr, nullptr, nullptr, nullptr, 0) ? 1 : 0; }};
  EXPECT_EQ(thread->call(runWork, &nested), 0);
  EXPECT_EQ(log(), "Core::VnThread::runMessageLoop enableMessaging() failed\n");
  EXPECT_TRUE(thread->isAcceptingMessages()) << "the refused loop changed the state";
  EXPECT_EQ(stopLoop(*thread), 1);
}

TEST_F(MessageQueue, AWaitHookEndsTheLoopWithANegativeResult) {
  struct Hooks {
    // One answer per round: 0 means nothing was handled and leads to the idle hook, 2 means
    // something was and skips it, and -1 ends the loop. That makes three waits and one idle.
    std::vector<LONG> answers{0, 2, -1};
    std::size_t waits = 0;
    int idles = 0;
    bool argumentsRight = true;
  };
  static Hooks hooks;
  // The static object outlives a run of the test, so a repeated run has to start from fresh
  // counters.
  hooks = Hooks{};
  LoopThread::Hooks loop;
  loop.waitArgument = &hooks;
  loop.idleArgument = &hooks.idles;
  // A time-out of 0 means no limit: the hook below checks that it is handed NoTimeout.
  loop.timeoutMs = 0;
  loop.wait = [](VnThread* thread, void* argument, LONG timeoutMs) -> LONG {
    auto& h = *static_cast<Hooks*>(argument);
    h.argumentsRight = h.argumentsRight && thread == VnThread::current() && timeoutMs == Core::NoTimeout;
    // There are only three answers, so the loop must end at the negative one; a fourth round would
    // read past the vector.
    return h.answers[h.waits++];
  };
  loop.idle = [](VnThread*, void* argument) { ++*static_cast<int*>(argument); };
  Ref<LoopThread> thread(new LoopThread(loop));
  ASSERT_TRUE(thread->create(nullptr));
  LONG_PTR code = 0;
  ASSERT_TRUE(thread->join(&code));
  EXPECT_EQ(code, 1) << "the loop ended by its wait hook returned false";
  EXPECT_EQ(hooks.waits, 3u);
  EXPECT_EQ(hooks.idles, 1) << "idle runs only after a round in which nothing was handled";
  EXPECT_TRUE(hooks.argumentsRight);
  EXPECT_EQ(thread->messageState(), VnThread::NotAccepting);
}

TEST_F(MessageQueue, TheIdleHookRunsOncePerTimeoutWhileNoMessageArrives) {
  // Static so that the hook, a lambda without captures, can reach it; reset below for repeated
  // runs.
  static std::atomic<int> idles{0};
  idles = 0;
  LoopThread::Hooks loop;
  loop.timeoutMs = 1000;
  loop.idle = [](VnThread*, void*) { ++idles; };
  auto thread = startLoop(loop);
  // With a time-out of 1000 ms the hook runs at 1000, 2000, 3000, 4000 and 5000 ms. Ending half a
  // period later keeps the sixth clear of the check.
  Sleep(5500);
  EXPECT_EQ(idles.load(), 5);
  EXPECT_EQ(stopLoop(*thread), 1);
}

TEST_F(MessageQueue, AfterStopTheLoopEndsAndNothingIsAccepted) {
  auto thread = startLoop();
  EXPECT_EQ(stopLoop(*thread), 1);
  EXPECT_EQ(thread->messageState(), VnThread::NotAccepting);
  // Drops what the stop may have logged, so that the comparison below sees only the refused call.
  clearLog();
  Work work{[]() -> LONG_PTR { return 1; }};
  EXPECT_EQ(thread->call(runWork, &work), -1);
  EXPECT_EQ(log(), "VnThread::queueMessage - not accepting messages\n");
  EXPECT_FALSE(thread->post(Core::callFunction, nullptr, runWork, &work));
}

// The blocker holds the loop thread while the stop, three calls and a post line up behind it. Once
// it is released the stop runs first, and what stands behind the stop must be cancelled.
TEST_F(MessageQueue, RecordsQueuedBehindAStopAreCancelledNotLeftWaiting) {
  auto thread = startLoop();
  Core::Event unblock;
  unblock.create(true, false);
  std::atomic<int> ran{0};
  Work blocker{[&]() -> LONG_PTR { return unblock.wait(Core::NoTimeout) == Result::Success ? 1 : 0; }};
  Work stopper{[&]() -> LONG_PTR {
    thread->stopMessaging();
    return 1;
  }};
  Work late{[&]() -> LONG_PTR { return ++ran; }};
  ASSERT_TRUE(thread->post(Core::callFunction, nullptr, runWork, &blocker));
  // Lets the loop take up the blocker before the stop is queued.
  Sleep(1);
  ASSERT_TRUE(thread->post(Core::callFunction, nullptr, runWork, &stopper));
  constexpr int callers = 3;
  std::atomic<LONG_PTR> results[callers];
  HANDLE threads[callers];
  for (int i = 0; i < callers; ++i) {
    // Differs from 0 for cancelled, -1 for refused and from what a run would give, so an
    // unfinished call cannot pass for a cancelled one.
    results[i] = 99;
    threads[i] = testkit::startThread([&, i] {
      results[i] = thread->call(runWork, &late);
      return DWORD{0};
    });
  }
  // Gives the callers time to queue their records before the last post and before the blocker is
  // released.
  Sleep(10);
  // Still accepted, because the stop is only queued and has not run yet.
  ASSERT_TRUE(thread->postObject(mTarget, mTarget, runWork, &late));
  EXPECT_EQ(mTarget->refCount(), 2) << "a queued record holds its target";
  // In virtual time the sleep ends only once this thread waits in the join, so the loop is still running then.
  HANDLE setter = testkit::startThread([&] {
    Sleep(10);
    return DWORD{unblock.set() == Result::Success ? 0u : 1u};
  });
  LONG_PTR code = 0;
  ASSERT_TRUE(thread->join(&code));
  EXPECT_EQ(code, 1);
  testkit::joinThread(setter);
  for (HANDLE caller : threads) {
    testkit::joinThread(caller);
  }
  for (int i = 0; i < callers; ++i) {
    // 0 and not -1: the calls had been accepted, and were cancelled when the loop ended.
    EXPECT_EQ(results[i].load(), 0) << "caller " << i << ": a record behind the stop was not cancelled";
  }
  EXPECT_EQ(ran.load(), 0) << "a record ran after the stop";
  EXPECT_EQ(mTarget->mCalls.load(), 0);
  EXPECT_EQ(mTarget->refCount(), 1) << "the cancelled post kept its target";
}

TEST_F(MessageQueue, AThreadThatEndsWithoutALoopCancelsWhatItAccepted) {
  Core::Event go;
  go.create(true, false);
  Ref<VnThread> thread(new VnThread);
  // Enabled before the thread exists, so records are accepted from here on, however late its body
  // starts.
  ASSERT_TRUE(thread->enableMessaging());
  ASSERT_TRUE(thread->create(&go, waitForEvent));
  std::atomic<LONG_PTR> result{99};
  int runs = 0;
  Work work{[&]() -> LONG_PTR { return ++runs; }};
  HANDLE caller = testkit::startThread([&] {
    result = thread->call(runWork, &work);
    return DWORD{0};
  });
  // Posted while the body still waits on the event, so the record can only be cancelled when the
  // thread ends.
  ASSERT_TRUE(thread->postObject(mTarget, mTarget, runWork, &work));
  HANDLE setter = testkit::startThread([&] {
    Sleep(10);
    return DWORD{go.set() == Result::Success ? 0u : 1u};
  });
  ASSERT_TRUE(thread->join(nullptr));
  testkit::joinThread(setter);
  testkit::joinThread(caller);
  // The caller was blocked in its call; the end of the thread has to cancel the record and wake
  // it.
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(mTarget->refCount(), 1);
  EXPECT_EQ(thread->messageState(), VnThread::NotAccepting);
}

TEST_F(MessageQueue, AnExitInsideACallReleasesItsCallerAndTheRecordsBehind) {
  auto thread = startLoop();
  Core::Event exitNow;
  exitNow.create(true, false);
  // Ends the thread from inside its own record, so the return below is not what the caller gets:
  // it receives 0, as for a cancelled record.
  Work quit{[&]() -> LONG_PTR {
    exitNow.wait(Core::NoTimeout);
    thread->exit(8);
    return 1;
  }};
  Work behind{[]() -> LONG_PTR { return 2; }};
  std::atomic<LONG_PTR> behindResult{99};
  HANDLE second = testkit::startThread([&] {
    // The sleeps set the order: the quitting call comes first, this one queues behind it after 5
    // ms, and the exit follows at 10 ms. Both helpers start before callObject, because that blocks
    // the test thread.
    Sleep(5);
    behindResult = thread->call(runWork, &behind);
    return DWORD{0};
  });
  HANDLE setter = testkit::startThread([&] {
    Sleep(10);
    return DWORD{exitNow.set() == Result::Success ? 0u : 1u};
  });
  EXPECT_EQ(thread->callObject(mTarget, mTarget, runWork, &quit), 0) << "the cut-short call did not end cancelled";
  testkit::joinThread(second);
  testkit::joinThread(setter);
  EXPECT_EQ(behindResult.load(), 0);
  EXPECT_EQ(mTarget->refCount(), 1) << "the cut-short record kept its target";
  // The callers can be released before the thread has fully ended, so the state is read only after
  // that.
  while (thread->isRunning()) {
    Sleep(1);
  }
  EXPECT_EQ(thread->messageState(), VnThread::NotAccepting);
}

TEST_F(MessageQueue, ADestroyedThreadObjectCancelsWhatItAccepted) {
  Ref<VnThread> thread(new VnThread);
  ASSERT_TRUE(thread->enableMessaging());
  Work work{[]() -> LONG_PTR { return 1; }};
  ASSERT_TRUE(thread->postObject(mTarget, mTarget, runWork, &work));
  EXPECT_EQ(mTarget->refCount(), 2);
  // Drops the last reference. The thread was never created, so it falls to the object's
  // destruction to cancel the record, which releases the target without calling it.
  thread = Ref<VnThread>();
  EXPECT_EQ(mTarget->refCount(), 1);
  EXPECT_EQ(mTarget->mCalls.load(), 0);
}

}  // namespace
