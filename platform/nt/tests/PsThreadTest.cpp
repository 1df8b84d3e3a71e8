/*
 * Checks how system threads are created, observed and ended: the context they start in, the signal
 * and exit status they leave, their handles and priorities, and the count of living threads per
 * driver. The fixture's create starts startRoutine on a Start record and returns the referenced
 * thread object; waiting on that object orders the thread's writes before the test's reads. After
 * the wait, close gives back both the reference and the handle that create left in mHandle. The
 * death tests use no fixture and run routines that end in a state the machine must not accept.
 */
#include "nt/PsThread.h"

#include <gtest/gtest.h>

#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/ObjectManager.h"
#include "nt/SpinLock.h"
#include "nt/SystemObjects.h"
#include "nt/SystemThreads.h"
#include "nt/UnloadChecks.h"
#include "testing/VirtualTime.h"

namespace {

using testkit::kTicksPerMs;
using testkit::relativeMs;

// What a system thread saw of itself.
struct Start {
  // The defaults differ from what the first test expects, so a field the routine did not write
  // shows up: 0xFF is not PASSIVE_LEVEL, and kernel is not the test's driver.
  KIRQL irql = 0xFF;
  nt::DriverId driver = nt::DriverId::kernel;
  const machine::Process* process = nullptr;
  PKTHREAD self = nullptr;
  PETHREAD selfAsExecutive = nullptr;
  LONGLONG sleepMs = 0;
  bool terminate = false;
  bool afterTerminate = false;
};

// The record lies on the creating test's stack, so a test has to wait for the thread before it
// returns. The observations are made first, ahead of a sleep or a termination.
VOID startRoutine(PVOID context) {
  auto* start = static_cast<Start*>(context);
  start->irql = KeGetCurrentIrql();
  start->driver = nt::currentDriver();
  start->process = &machine::Process::current();
  start->self = KeGetCurrentThread();
  start->selfAsExecutive = PsGetCurrentThread();
  if (start->sleepMs > 0) {
    LARGE_INTEGER interval = relativeMs(start->sleepMs);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  if (start->terminate) {
    // In a system thread this call does not return, so afterTerminate stays false. The status is a
    // distinctive one that the test finds again as the exit code.
    PsTerminateSystemThread(STATUS_DEVICE_BUSY);
    start->afterTerminate = true;
  }
}

// The reference keeps the thread object usable after the thread has ended and independently of the
// handle. The caller owes one ObDereferenceObject for it.
PVOID referenceThread(HANDLE handle) {
  PVOID thread = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  return thread;
}

class PsThread : public testkit::VirtualTimeTest {
 protected:
  // Starts startRoutine(start) as a system thread with a kernel handle and returns the referenced thread object.
  PVOID create(Start& start, ULONG attributes = OBJ_KERNEL_HANDLE) {
    OBJECT_ATTRIBUTES objectAttributes;
    InitializeObjectAttributes(&objectAttributes, nullptr, attributes, nullptr, nullptr);
    HANDLE handle = nullptr;
    // The handle is created with a desired access of 0, yet referenceThread may ask for
    // THREAD_ALL_ACCESS, because a KernelMode reference is not checked against the access granted
    // to the handle.
    EXPECT_EQ(PsCreateSystemThread(&handle, 0, &objectAttributes, nullptr, &mClientId, startRoutine, &start),
              STATUS_SUCCESS);
    // A further create overwrites this handle, so a thread must be closed before the next one is
    // created.
    mHandle = handle;
    return referenceThread(handle);
  }

  void close(PVOID thread) {
    ObDereferenceObject(thread);
    EXPECT_EQ(ZwClose(mHandle), STATUS_SUCCESS);
  }

  HANDLE mHandle = nullptr;
  CLIENT_ID mClientId{};
  nt::DriverId mDriver = nt::registerDriver("thread test", nullptr);
};

TEST_F(PsThread, ASystemThreadStartsAtPassiveLevelInItsCreatorsScopeInTheSystemProcess) {
  Start start;
  PVOID thread;
  {
    // The scope covers the creation alone. The wait runs outside it, so the driver the thread
    // reports must have been handed over when it was created.
    nt::DriverScope scope(mDriver);
    thread = create(start);
  }
  ASSERT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(start.irql, PASSIVE_LEVEL);
  EXPECT_EQ(start.driver, mDriver);
  EXPECT_EQ(start.process, &nt::systemProcess());
  EXPECT_EQ(static_cast<PVOID>(start.self), thread) << "the thread object is one object";
  EXPECT_EQ(static_cast<PVOID>(start.selfAsExecutive), thread);
  EXPECT_EQ(mClientId.UniqueProcess, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(nt::systemProcess().id())));
  // The void pointer is taken back as a KernelObject first and then narrowed to Thread, so that
  // the compiler can apply any offset between base and derived class.
  EXPECT_EQ(mClientId.UniqueThread,
            reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(
                static_cast<machine::Thread*>(static_cast<machine::KernelObject*>(thread))->id())));
  close(thread);
}

TEST_F(PsThread, TheThreadObjectIsSignalledWhenTheThreadEnds) {
  Start start;
  start.sleepMs = 100;
  const machine::Ticks begin = now();
  PVOID thread = create(start);
  // On the virtual clock the thread sleeps until 100 ms. The first wait gives up at 50 ms, the
  // second is satisfied by the thread's end, and the elapsed time is therefore exactly 100 ms.
  LARGE_INTEGER timeout = relativeMs(50);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(now() - begin, 100 * kTicksPerMs);
  close(thread);
}

TEST_F(PsThread, TerminateEndsTheThreadWithItsStatus) {
  Start start;
  start.terminate = true;
  PVOID thread = create(start);
  ASSERT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(start.afterTerminate);
  EXPECT_EQ(static_cast<machine::Thread*>(static_cast<machine::KernelObject*>(thread))->exitCode(),
            static_cast<std::uint32_t>(STATUS_DEVICE_BUSY));
  close(thread);
  // Called from a thread that PsCreateSystemThread did not start, the function reports an error
  // and returns, so the test goes on.
  EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER) << "the test thread is no system thread";
}

// PsTerminateSystemThread unwinds the driver's frames: until the thread has left them (a destructor blocks here),
// it counts as alive for its driver's unload.
TEST_F(PsThread, ATerminatingThreadIsAliveUntilItHasLeftItsDriversFrames) {
  struct Gates {
    KEVENT leaving;
    KEVENT go;
  } gates;
  // Notification events stay signalled once set, so neither side misses a signal that comes before
  // its wait.
  KeInitializeEvent(&gates.leaving, NotificationEvent, FALSE);
  KeInitializeEvent(&gates.go, NotificationEvent, FALSE);
  const auto routine = [](PVOID context) {
    // The object sits in the routine's frame, so its destructor runs while the termination unwinds
    // that frame. It announces this through leaving and then holds the thread there until go is
    // set.
    struct LeavesLate {
      Gates* gates;
      ~LeavesLate() {
        KeSetEvent(&gates->leaving, 0, FALSE);
        KeWaitForSingleObject(&gates->go, Executive, KernelMode, FALSE, nullptr);
      }
    } late{static_cast<Gates*>(context)};
    PsTerminateSystemThread(STATUS_SUCCESS);
  };
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  {
    nt::DriverScope scope(mDriver);
    ASSERT_EQ(PsCreateSystemThread(&mHandle, 0, &attributes, nullptr, nullptr, routine, &gates), STATUS_SUCCESS);
  }
  PVOID thread = referenceThread(mHandle);
  // From here on the thread is inside the destructor and cannot get past go, so the count of 1
  // below does not depend on timing.
  KeWaitForSingleObject(&gates.leaving, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(nt::detail::systemThreadsAliveOf(mDriver), 1u) << "terminated while still in the driver's frames";
  KeSetEvent(&gates.go, 0, FALSE);
  // The thread uses gates on this stack, so it must have ended before the test returns.
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(nt::detail::systemThreadsAliveOf(mDriver), 0u);
  close(thread);
}

TEST_F(PsThread, TheHandleIsAKernelHandleOnlyWhenAskedFor) {
  machine::HandleTable& own = machine::Process::current().handles();
  machine::HandleTable& system = nt::systemProcess().handles();
  // Both tables may already hold entries, so the test compares sizes with these starting values.
  const std::size_t ownBefore = own.size();
  const std::size_t systemBefore = system.size();

  Start kernelStart;
  PVOID kernelThread = create(kernelStart, OBJ_KERNEL_HANDLE);
  EXPECT_TRUE(nt::isKernelHandle(mHandle));
  EXPECT_EQ(system.size(), systemBefore + 1);
  EXPECT_EQ(own.size(), ownBefore);
  PVOID viewed = nullptr;
  // The requested access is 0, so the refusal comes from using a kernel handle with UserMode and
  // not from missing rights.
  EXPECT_EQ(ObReferenceObjectByHandle(mHandle, 0, *PsThreadType, UserMode, &viewed, nullptr), STATUS_INVALID_HANDLE);
  KeWaitForSingleObject(kernelThread, Executive, KernelMode, FALSE, nullptr);
  close(kernelThread);
  EXPECT_EQ(system.size(), systemBefore);

  Start processStart;
  // Without OBJ_KERNEL_HANDLE the handle goes into the table of the creating process, and the
  // system process's table stays as it was.
  PVOID processThread = create(processStart, 0);
  EXPECT_FALSE(nt::isKernelHandle(mHandle));
  EXPECT_EQ(own.size(), ownBefore + 1);
  EXPECT_EQ(system.size(), systemBefore);
  EXPECT_EQ(own.lookup(mHandle).get(), static_cast<machine::KernelObject*>(processThread));
  KeWaitForSingleObject(processThread, Executive, KernelMode, FALSE, nullptr);
  close(processThread);
  EXPECT_EQ(own.size(), ownBefore);
}

TEST_F(PsThread, PrioritiesAreRecordedPerThread) {
  PKTHREAD self = KeGetCurrentThread();
  // The test changes the priority of the thread that runs it, so the original is kept and put back
  // at the end.
  const KPRIORITY original = KeQueryPriorityThread(self);
  EXPECT_EQ(KeSetPriorityThread(self, 24), original);
  EXPECT_EQ(KeQueryPriorityThread(self), 24);

  Start start;
  // The sleep keeps the new thread from ending at once while its priority is read and changed.
  start.sleepMs = 10;
  PVOID thread = create(start);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), kDefaultThreadPriority);
  KIRQL old;
  // Setting a priority is allowed at DISPATCH_LEVEL. The IRQL has to be lowered again before the
  // wait below, since a thread must not block at that level.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(thread), HIGH_PRIORITY), kDefaultThreadPriority);
  KeLowerIrql(old);
  EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(thread)), HIGH_PRIORITY);
  EXPECT_EQ(KeQueryPriorityThread(self), 24);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  close(thread);
  EXPECT_EQ(KeSetPriorityThread(self, original), 24);
}

TEST_F(PsThread, ADriversRunningThreadsAreListedWithTheirKernelPriority) {
  // This count spans all drivers, so only the difference from it says something about the thread
  // started here.
  const ULONG before = nt::detail::systemThreadsAlive();
  Start start;
  start.sleepMs = 10;
  PVOID thread;
  {
    nt::DriverScope scope(mDriver);
    thread = create(start);
  }
  KeSetPriorityThread(static_cast<PKTHREAD>(thread), 24);
  const auto threads = nt::detail::systemThreadsOf(mDriver);
  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(nt::detail::systemThreadsAlive(), before + 1) << "every driver's threads";
  EXPECT_EQ(static_cast<machine::KernelObject*>(threads[0].get()), static_cast<machine::KernelObject*>(thread));
  EXPECT_EQ(threads[0]->kernelPriority(), 24);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  // The reference and the handle are still open here, so the thread object exists; it is the end
  // of the thread that takes it off the list.
  EXPECT_TRUE(nt::detail::systemThreadsOf(mDriver).empty()) << "an ended thread is not listed";
  EXPECT_EQ(nt::detail::systemThreadsAlive(), before);
  close(thread);
}

TEST_F(PsThread, CreationChecksItsArguments) {
  HANDLE handle = nullptr;
  Start start;
  EXPECT_EQ(PsCreateSystemThread(nullptr, 0, nullptr, nullptr, nullptr, startRoutine, &start),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, nullptr, &start), STATUS_INVALID_PARAMETER);
  // The value -1 is the pseudo-handle of the current process. Even that is refused as a process
  // argument, with a status that tells it apart from the malformed calls above.
  EXPECT_EQ(
      PsCreateSystemThread(&handle, 0, nullptr, reinterpret_cast<HANDLE>(LONG_PTR{-1}), nullptr, startRoutine, &start),
      STATUS_NOT_SUPPORTED);
}

}  // namespace

// Outside an anonymous namespace, so that the bug check can name the start routine.
namespace thread_death_test {

// Returns without lowering the IRQL, so the raised level is still in force when the thread's end
// is checked.
VOID endAtDispatchLevel(PVOID) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
}

VOID endHoldingASpinLock(PVOID) {
  // Static, because the lock is still held after the routine's frame is gone.
  static KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
}

VOID terminateAtApcLevel(PVOID) {
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  // Ends through the explicit call instead of a return, so the report names
  // PsTerminateSystemThread as the service where a plain return names PsCreateSystemThread.
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// Waits for the thread so that the bug check happens before the death test's statement is over. If
// the routine ended without one, this would return and EXPECT_DEATH would fail. The handle and the
// reference are left to the end of the child process.
void runToItsEnd(PKSTART_ROUTINE routine) {
  HANDLE handle = nullptr;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, routine, nullptr);
  PVOID thread = nullptr;
  ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &thread, nullptr);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace thread_death_test

namespace {

TEST(PsThreadDeathTest, AThreadEndingWithARaisedIrqlOrASpinLockStopsTheMachine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using namespace thread_death_test;
  EXPECT_DEATH(runToItsEnd(endAtDispatchLevel),
               "IRQL_NOT_LESS_OR_EQUAL\n    rule: a system thread ends at DISPATCH_LEVEL\n"
               "    service: PsCreateSystemThread\n    caller: thread_death_test::endAtDispatchLevel");
  // Holding the lock also means DISPATCH_LEVEL, but the expected report is about the lock, so that
  // check has to come before the one for the IRQL. The parentheses are escaped because the text is
  // a regular expression.
  EXPECT_DEATH(runToItsEnd(endHoldingASpinLock),
               "DRIVER_VERIFIER_DETECTED_VIOLATION\n    rule: a system thread ends holding 1 spin lock\\(s\\)");
  EXPECT_DEATH(runToItsEnd(terminateAtApcLevel),
               "rule: a system thread ends at APC_LEVEL\n    service: PsTerminateSystemThread");
  // 32 is the first value above the permitted range.
  EXPECT_DEATH(KeSetPriorityThread(KeGetCurrentThread(), 32), "rule: thread priority 32 outside 0 .. 31");
}

}  // namespace
