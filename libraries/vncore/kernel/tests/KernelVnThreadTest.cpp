// VnThread on system threads: start and join, the current thread and the thread map, call and post ordering.
#include "vncore/VnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "nt/Ntddk.h"
#include "nt/PoolAccounting.h"
#include "testing/CoreModule.h"
#include "testing/SystemThread.h"
#include "vncore/KernelWait.h"
#include "vncore/Ref.h"
#include "vncore/ThreadMap.h"
#include "vncore/Threads.h"

namespace {

using Core::Ref;
using Core::VnThread;
using testkit::SystemThread;

// Everything here runs on an initialised library, with the thread running the test registered as
// the main thread.
class KernelVnThreads : public testkit::CoreModule {};

// A body that ends only once every other thread waits (the sleep ends only then in virtual time), so that a join
// called right after the create finds the thread still running; then runs the object's own body.
LONG_PTR runOnceAllWait(void*, VnThread* self) {
  threadSleep(1);
  // The base class's run answers -1, which is the exit code the first test expects from its second
  // start.
  return self->run(nullptr);
}

// A thread whose body is one message loop.
class LoopThread : public VnThread {
 public:
  LONG_PTR run(void*) override { return runMessageLoop(nullptr, nullptr, nullptr, nullptr, -1) ? 1 : 0; }
};

// Stops the loop and joins it: a join finds only a running thread, so the joiner waits before the stop.
void stopLoop(VnThread& thread) {
  // The join runs on a helper thread because this one has to call stopMessaging. The sleep lets
  // the helper reach its wait first; a join that found the loop already ended would answer false.
  SystemThread joiner([&] { EXPECT_TRUE(thread.join(nullptr)); });
  threadSleep(1);
  thread.stopMessaging();
}

// Returns only once the loop accepts messages, because call answers FALSE for a thread that does
// not accept them.
Ref<LoopThread> startLoop() {
  Ref<LoopThread> thread(new LoopThread);
  EXPECT_TRUE(thread->create(nullptr));
  while (!thread->isAcceptingMessages()) {
    threadSleep(1);
  }
  return thread;
}

// The work of a posted record: waits for its gate when it has one, then notes its number.
struct Step {
  PKEVENT gate;
  std::vector<int>* order;
  int number;
  PKEVENT done;
};

// Runs on the thread that was called. The done event is set after the number is noted, so a test
// that has waited for done can read order without a lock.
LONG_PTR runStep(void* argument) {
  auto* step = static_cast<Step*>(argument);
  if (step->gate != nullptr) {
    Core::wait(step->gate, -1);
  }
  step->order->push_back(step->number);
  if (step->done != nullptr) {
    Core::eventSet(step->done);
  }
  return step->number;
}

TEST_F(KernelVnThreads, JoinReturnsOnlyOnceTheThreadObjectIsSignalled) {
  {
    // Static, so that the body below, a lambda without captures, can still reach it.
    static PVOID seen;
    Ref<VnThread> thread(new VnThread);
    ASSERT_TRUE(thread->create(nullptr, [](void*, VnThread* self) -> LONG_PTR {
      seen = KeGetCurrentThread();
      // KeGetCurrentThread adds no reference. This one keeps the thread object valid for the waits
      // after the thread has ended, and the ObDereferenceObject below gives it back.
      ObReferenceObject(seen);
      EXPECT_EQ(VnThread::current(), self);
      EXPECT_TRUE(self->isCurrent());
      // Keeps the body alive long enough for the join below to find a running thread.
      threadSleep(300);
      return 41;
    }));
    LONG_PTR code = 0;
    ASSERT_TRUE(thread->join(&code));
    EXPECT_EQ(code, 41);
    EXPECT_EQ(KeWaitForSingleObject(seen, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(seen, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS)
        << "join returned while the thread still ran";
    ObDereferenceObject(seen);
    EXPECT_FALSE(thread->join(nullptr)) << "an ended thread still counted as running";
    // The same object starts a second thread after the first was joined. Its body sleeps first, so
    // the following join again finds it running.
    EXPECT_TRUE(thread->create(nullptr, runOnceAllWait)) << "the object could not start a second thread";
    ASSERT_TRUE(thread->join(&code));
    EXPECT_EQ(code, -1);
  }
}

// A join right after the body has finished (the thread no longer counts as running but is still on its way out,
// as a main thread is once its loop was stopped) returns only once the thread has ended: a driver unloaded after
// it leaves no thread behind.
TEST_F(KernelVnThreads, AJoinAfterTheBodyFinishedWaitsUntilTheThreadHasEnded) {
  static PVOID seen;
  // The gap between the end of the body and the end of the thread is short, so the test tries to
  // hit it 20 times.
  for (int round = 0; round < 20; ++round) {
    Ref<VnThread> thread(new VnThread);
    ASSERT_TRUE(thread->create(nullptr, [](void*, VnThread*) -> LONG_PTR {
      seen = KeGetCurrentThread();
      ObReferenceObject(seen);
      return 0;
    }));
    // Spins without sleeping, since a sleep would give the thread time to end and close the gap
    // under test.
    while (thread->isRunning()) {
    }
    // The result is false although the call still has to wait for the thread's end. The zero
    // time-out wait below would give STATUS_TIMEOUT if join had come back early.
    EXPECT_FALSE(thread->join(nullptr)) << "no thread runs any more";
    LARGE_INTEGER zero{};
    ASSERT_EQ(KeWaitForSingleObject(seen, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS)
        << "round " << round << ": join returned while the thread still ran";
    ObDereferenceObject(seen);
  }
}

// The body sleeps 50 ms so that both joiners are waiting when it ends; each must return true and
// receive the same exit code, 7.
TEST_F(KernelVnThreads, ConcurrentJoinsAllWaitForTheEnd) {
  Ref<VnThread> thread(new VnThread);
  ASSERT_TRUE(thread->create(nullptr, [](void*, VnThread*) -> LONG_PTR {
    threadSleep(50);
    return 7;
  }));
  // Filled by the two helper threads and read only after the inner block has destroyed them, which
  // is where the test relies on their having finished.
  std::atomic<LONG_PTR> codes[2] = {0, 0};
  {
    SystemThread first([&] {
      LONG_PTR code = 0;
      EXPECT_TRUE(thread->join(&code));
      codes[0] = code;
    });
    SystemThread second([&] {
      LONG_PTR code = 0;
      EXPECT_TRUE(thread->join(&code));
      codes[1] = code;
    });
  }
  EXPECT_EQ(codes[0].load(), 7);
  EXPECT_EQ(codes[1].load(), 7);
}

TEST_F(KernelVnThreads, AFailedStartLeavesTheObjectUncreated) {
  Ref<VnThread> thread(new VnThread);
  // Armed after the object exists, so that the failure falls in create and not in the allocation
  // of the object.
  nt::failNextPoolAllocations(1);
  EXPECT_FALSE(thread->create(nullptr));
  EXPECT_FALSE(thread->isRunning());
  // The one reference left is the one held by the Ref above.
  EXPECT_EQ(thread->refCount(), 1) << "the failed start kept the new thread's reference";
  EXPECT_TRUE(thread->create(nullptr, runOnceAllWait));
  EXPECT_TRUE(thread->join(nullptr));
}

TEST_F(KernelVnThreads, ASecondCreateIsRefusedWhileTheThreadRuns) {
  KEVENT go;
  KeInitializeEvent(&go, NotificationEvent, FALSE);
  Ref<VnThread> thread(new VnThread);
  // The body blocks on go, so the second create is certain to meet a running thread.
  ASSERT_TRUE(thread->create(&go, [](void* data, VnThread*) -> LONG_PTR {
    return static_cast<LONG_PTR>(Core::wait(static_cast<PKEVENT>(data), -1));
  }));
  EXPECT_FALSE(thread->create(&go));
  EXPECT_EQ(log(), "Core::VnThread::create - already created\n");
  // Sets go only after a sleep, which gives the join below time to start waiting. It is declared
  // after go and thread and therefore destroyed before them, so the event it captures by reference
  // outlives it.
  SystemThread setter([&go] {
    threadSleep(1);
    KeSetEvent(&go, 0, FALSE);
  });
  EXPECT_TRUE(thread->join(nullptr));
}

TEST_F(KernelVnThreads, CurrentNamesTheRegisteredThreadOrThePlaceholder) {
  EXPECT_EQ(VnThread::current()->kind(), VnThread::KindMain) << "the initialising thread";
  EXPECT_EQ(VnThread::current(), VnThread::mainThread());
  VnThread* foreign = nullptr;
  // Joined within the same statement, so foreign is written before it is read. This thread never
  // registered itself, and the result is the foreign placeholder instead of null.
  SystemThread([&] { foreign = VnThread::current(); }).join();
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->kind(), VnThread::KindForeign);

  // Only the call under test runs at the raised IRQL; the checks and the log search wait until it
  // is lowered. DISPATCH_LEVEL lies above APC_LEVEL, so PlatformLayer::currentThread reports the
  // assertion and returns before it touches the lock.
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  VnThread* atDispatch = VnThread::current();
  KeLowerIrql(old);
  EXPECT_EQ(atDispatch->kind(), VnThread::KindForeign) << "the map was used at DISPATCH_LEVEL";
  EXPECT_NE(log().find("Assertion failed \"KeGetCurrentIrql() <= APC_LEVEL\""), std::string::npos) << log();
}

TEST_F(KernelVnThreads, TheThreadMapKeepsEveryThreadApartAndEntriesStayWithNull) {
  // With 40 threads in 13 buckets at least one bucket holds four or more entries, since 13 * 3 =
  // 39. This makes the search inside a bucket matter as well as the choice of bucket.
  constexpr int threads = 40;
  std::atomic<int> mismatches{0};
  std::vector<Ref<VnThread>> objects;
  for (int i = 0; i < threads; ++i) {
    objects.emplace_back(new VnThread);
  }
  {
    std::vector<std::unique_ptr<SystemThread>> running;
    for (int i = 0; i < threads; ++i) {
      VnThread* object = objects[i].get();
      // The object pointer is captured by value because it changes with each turn of the loop,
      // while mismatches is shared by reference.
      running.push_back(std::make_unique<SystemThread>([&, object] {
        // Even rounds register the object and odd rounds register null. The first round adds the
        // entry and later ones overwrite it in place; round 19 is odd, so each thread leaves its
        // entry with null.
        for (int round = 0; round < 20; ++round) {
          if (!Core::threadMapRegister(round % 2 == 0 ? object : nullptr)) {
            ++mismatches;
          }
          VnThread* expected = round % 2 == 0 ? object : nullptr;
          if (Core::threadMapLookup(KeGetCurrentThread()) != expected) {
            ++mismatches;
          }
          // Gives way to the other threads, so that their registrations and lookups fall between
          // the rounds of this one.
          threadSleep(1);
        }
      }));
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
  // The address of a VnThread serves as a key that no kernel thread has. The map only hashes and
  // compares the pointer, so the cast is never followed.
  EXPECT_EQ(Core::threadMapLookup(reinterpret_cast<PKTHREAD>(objects[0].get())), nullptr) << "an unknown thread";
}

TEST_F(KernelVnThreads, CallFromTheOwnThreadRunsBeforeItReturns) {
  Ref<LoopThread> loop = startLoop();
  std::vector<int> order;
  // Statics again, because the function given to call is a lambda without captures and its one
  // argument is already taken by the outer step.
  static VnThread* target;
  static std::vector<int>* sharedOrder;
  target = loop.get();
  sharedOrder = &order;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  static Step inner;
  inner = {nullptr, &order, 2, nullptr};
  Step outer{nullptr, &order, 1, &done};
  EXPECT_EQ(loop->call(
                [](void* argument) -> LONG_PTR {
                  // This call comes from the loop's own thread, so runStep has noted 2 by the time
                  // it returns. The lambda then adds 3 and last the outer step's 1, giving 2, 3,
                  // 1. Had the inner call been queued instead, the entry would be -3.
                  const LONG_PTR called = target->call(runStep, &inner);
                  sharedOrder->push_back(called == TRUE && sharedOrder->back() == 2 ? 3 : -3);
                  return runStep(argument);
                },
                &outer),
            TRUE);
  ASSERT_EQ(Core::wait(&done, -1), Core::Result::Success);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  stopLoop(*loop);
}

TEST_F(KernelVnThreads, CallFromAnotherThreadReturnsBeforeItRunsAndPostsRunInOrder) {
  Ref<LoopThread> loop = startLoop();
  KEVENT gate;
  KEVENT done;
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  std::vector<int> order;
  // Step 0 holds the loop at the gate, so the three steps after it have to queue. Until the gate
  // opens nothing can be noted, which makes the check for an empty order independent of timing.
  Step blocker{&gate, &order, 0, nullptr};
  // Only the last step carries done, so its signal means that all four have run.
  Step steps[3] = {{nullptr, &order, 1, nullptr}, {nullptr, &order, 2, nullptr}, {nullptr, &order, 3, &done}};
  EXPECT_EQ(loop->call(runStep, &blocker), TRUE);
  for (Step& step : steps) {
    EXPECT_EQ(loop->call(runStep, &step), TRUE);
  }
  EXPECT_TRUE(order.empty()) << "a call from another thread waited for its function";
  KeSetEvent(&gate, 0, FALSE);
  ASSERT_EQ(Core::wait(&done, -1), Core::Result::Success);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

  stopLoop(*loop);
  EXPECT_EQ(loop->call(runStep, &steps[0]), FALSE) << "a thread that does not accept took a call";
}

TEST_F(KernelVnThreads, ThreadsTermLogsAndReleasesWhatInitMade) {
  Core::term();
  EXPECT_NE(log().find("Core::threadsTerm "), std::string::npos) << log();
  // Measured after the term, so the comparison at the end covers just what the second init and the
  // thread allocate.
  const nt::PoolUsage before = nt::poolUsage(nt::DriverId::kernel);
  VnCore::init("again");
  EXPECT_EQ(VnThread::current()->kind(), VnThread::KindMain);
  {
    // The inner block drops the last Ref held here before Core::term, so that the thread object is
    // not counted as left over.
    Ref<VnThread> thread(new VnThread);
    ASSERT_TRUE(thread->create(nullptr));
    thread->join(nullptr);
    // The join result is ignored because the short body may already have ended. This loop makes
    // sure that the thread no longer counts as running in either case.
    while (thread->isRunning()) {
      threadSleep(1);
    }
  }
  Core::term();
  EXPECT_EQ(nt::poolUsage(nt::DriverId::kernel).blocks, before.blocks) << nt::poolReport(nt::DriverId::kernel);
  // Leaves the library initialised, as the test found it.
  VnCore::init("vncore_kernel_tests");
}

// The thread is never started: the constructor alone writes the line, and the exact comparison
// shows that it logs nothing else.
TEST_F(KernelVnThreads, TheDriverMainKindAnnouncesItself) {
  Ref<VnThread> main(new VnThread(VnThread::KindDriverMain));
  EXPECT_EQ(log(), "Core::VnThread::VnThread DriverMainThread\n");
}

}  // namespace
