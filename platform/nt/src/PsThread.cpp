/*
 * Creates, ends and queries system threads, and keeps per-driver books on them.
 * PsCreateSystemThread attributes the call to a driver, counts the thread and starts
 * runSystemThread, which may wait on the driver's hold before calling the start routine. Both ways
 * out, returning from the routine and PsTerminateSystemThread, pass verifyThreadEnd. LiveThreads
 * and StartHolds are process-wide and guarded by their own mutexes; the nt::detail functions
 * expose them to the rest of the kernel code.
 */
#include "nt/PsThread.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "KernelHandles.h"
#include "KernelObjects.h"
#include "ThreadState.h"
#include "machine/Event.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/BugCheck.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/ObjectManager.h"
#include "nt/RuleBugCheck.h"
#include "nt/SystemObjects.h"
#include "nt/SystemThreads.h"
#include "nt/UnloadChecks.h"

namespace {

// Set by runSystemThread on its own thread; PsTerminateSystemThread refuses a thread where it is
// still false.
thread_local bool tSystemThread = false;

// The system threads alive per driver.
class LiveThreads {
 public:
  static LiveThreads& instance() {
    // Allocated once and never deleted, so threads that still run during process exit can use it.
    static LiveThreads* const threads = new LiveThreads;
    return *threads;
  }
  // Must precede the thread's start. A short thread could otherwise call remove first and wrap the
  // unsigned count below zero.
  void add(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    ++mCounts[driver];
  }
  // Records the thread for later lookup, separately from the count because the thread object
  // exists only after the start. It also drops entries of ended threads, so the list doesn't grow
  // with each thread a driver ever created.
  void started(nt::DriverId driver, const std::shared_ptr<machine::Thread>& thread) {
    std::lock_guard guard(mLock);
    std::vector<std::weak_ptr<machine::Thread>>& threads = mThreads[driver];
    std::erase_if(threads, [](const auto& entry) {
      const std::shared_ptr<machine::Thread> alive = entry.lock();
      return !alive || alive->hasEnded();
    });
    threads.push_back(thread);
  }
  // Returns owning pointers, so the threads stay valid for the caller after the lock is released,
  // though they may end at any time. The list can lag behind the count, since a new thread is
  // counted before it is recorded.
  std::vector<std::shared_ptr<machine::Thread>> of(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    std::vector<std::shared_ptr<machine::Thread>> alive;
    for (const auto& entry : mThreads[driver]) {
      std::shared_ptr<machine::Thread> thread = entry.lock();
      if (thread && !thread->hasEnded()) {
        alive.push_back(std::move(thread));
      }
    }
    return alive;
  }
  // Needs exactly one earlier add for the same driver. It runs when the thread leaves
  // runSystemThread, or in PsCreateSystemThread when the start failed.
  void remove(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    --mCounts[driver];
  }
  ULONG count(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    const auto found = mCounts.find(driver);
    return found != mCounts.end() ? found->second : 0;
  }
  ULONG total() {
    std::lock_guard guard(mLock);
    ULONG sum = 0;
    for (const auto& [driver, count] : mCounts) {
      sum += count;
    }
    return sum;
  }

 private:
  std::mutex mLock;
  std::unordered_map<nt::DriverId, ULONG> mCounts;
  // Weak pointers, so this list doesn't keep a thread object alive once its other owners have let
  // go.
  std::unordered_map<nt::DriverId, std::vector<std::weak_ptr<machine::Thread>>> mThreads;
};

// The drivers whose new system threads wait before their start routine, each with the event that releases them.
class StartHolds {
 public:
  static StartHolds& instance() {
    static StartHolds* const holds = new StartHolds;
    return *holds;
  }

  // Repeating the same request changes nothing. Releasing sets the event before dropping it from
  // the map; threads already waiting hold their own shared pointer, so the event outlives the
  // erase.
  void set(nt::DriverId driver, bool hold) {
    std::lock_guard guard(mLock);
    const auto found = mHolds.find(driver);
    if (hold && found == mHolds.end()) {
      // Manual reset, so one set releases all the threads waiting on this hold, and also one that
      // fetched the event but has not begun to wait.
      mHolds.emplace(driver, std::make_shared<machine::Event>(machine::Event::Reset::Manual, false));
    } else if (!hold && found != mHolds.end()) {
      found->second->set();
      mHolds.erase(found);
    }
  }
  // Null means the driver has no hold and the thread may run at once.
  std::shared_ptr<machine::Event> of(nt::DriverId driver) {
    std::lock_guard guard(mLock);
    const auto found = mHolds.find(driver);
    return found != mHolds.end() ? found->second : nullptr;
  }

 private:
  std::mutex mLock;
  std::unordered_map<nt::DriverId, std::shared_ptr<machine::Event>> mHolds;
};

machine::Thread& threadAt(PKTHREAD thread, const char* service, const void* caller) {
  return nt::detail::objectAs<machine::Thread>(thread, "thread", service, caller);
}

// A system thread must end as it started: at PASSIVE_LEVEL, holding no spin lock, in its own process.
void verifyThreadEnd(const char* service, const void* caller) {
  const nt::detail::ThreadState& state = nt::detail::threadState();
  // The three checks run in a fixed order, so a thread that breaks several rules is reported for
  // the attach first, then for spin locks, then for its IRQL.
  if (machine::Process::isCurrentThreadAttached()) {
    nt::bugCheck(INVALID_PROCESS_ATTACH_ATTEMPT, "a system thread ends attached to another process", service, caller);
  }
  if (state.spinLocksHeld > 0) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "a system thread ends holding " + std::to_string(state.spinLocksHeld) + " spin lock(s)", service,
                 caller, state.spinLocksHeld);
  }
  if (state.irql != PASSIVE_LEVEL) {
    nt::bugCheck(IRQL_NOT_LESS_OR_EQUAL, "a system thread ends at " + nt::detail::irqlName(state.irql), service, caller,
                 state.irql);
  }
}

// Counts a driver's system thread as alive until it has left the driver's frames: PsTerminateSystemThread unwinds
// them (reading the image's unwind tables, running its destructors), so the image must stay until then.
struct AliveUntilLeft {
  nt::DriverId driver;
  ~AliveUntilLeft() { LiveThreads::instance().remove(driver); }
};

// The body of each system thread. A normal return from the routine gives exit code STATUS_SUCCESS;
// PsTerminateSystemThread leaves from inside the routine with its own code instead.
std::uint32_t runSystemThread(PKSTART_ROUTINE routine, PVOID context, nt::DriverId driver) {
  // Declared first so that it is destroyed last, after the DriverScope. A thread waiting on a hold
  // already counts as alive.
  const AliveUntilLeft alive{driver};
  tSystemThread = true;
  // The hold is looked up once, here. One set later does not stop a thread that has passed this
  // point.
  if (const std::shared_ptr<machine::Event> hold = StartHolds::instance().of(driver)) {
    machine::wait(*hold, machine::kNoDeadline);
  }
  {
    // The inner block ends the driver scope before the count drops; the end check still runs
    // inside the scope.
    nt::DriverScope scope(driver);
    routine(context);
    verifyThreadEnd("PsCreateSystemThread", reinterpret_cast<const void*>(routine));
  }
  return static_cast<std::uint32_t>(STATUS_SUCCESS);
}

}  // namespace

namespace nt::detail {

ULONG systemThreadsAliveOf(DriverId driver) {
  return LiveThreads::instance().count(driver);
}

std::vector<std::shared_ptr<machine::Thread>> systemThreadsOf(DriverId driver) {
  return LiveThreads::instance().of(driver);
}

ULONG systemThreadsAlive() {
  return LiveThreads::instance().total();
}

void holdSystemThreadStarts(DriverId driver, bool hold) {
  StartHolds::instance().set(driver, hold);
}

}  // namespace nt::detail

// Only PASSIVE_LEVEL callers are accepted, and only a null ProcessHandle, which means the system
// process. Parameter failures return before anything is counted or started.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread", caller);
  if (ThreadHandle == nullptr || StartRoutine == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (ProcessHandle != nullptr) {
    return STATUS_NOT_SUPPORTED;
  }
  // The driver is found from the return address, so it must be taken in this function and not in a
  // helper.
  const nt::DriverId driver = nt::attributeCall(caller);
  LiveThreads::instance().add(driver);
  std::shared_ptr<machine::Thread> thread = machine::Thread::start(
      nt::detail::systemProcessPointer(),
      [StartRoutine, StartContext, driver] { return runSystemThread(StartRoutine, StartContext, driver); });
  // No thread will run AliveUntilLeft, so the count taken above is given back here.
  if (!thread) {
    LiveThreads::instance().remove(driver);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The thread may already have ended by now; the lookup skips it through hasEnded.
  LiveThreads::instance().started(driver, thread);
  // The ids are read before the handle insertion below, which moves the thread pointer away.
  if (ClientId != nullptr) {
    ClientId->UniqueProcess = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(nt::systemProcess().id()));
    ClientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread->id()));
  }
  const ULONG attributes = ObjectAttributes != nullptr ? ObjectAttributes->Attributes : 0;
  *ThreadHandle = nt::detail::insertHandle(std::move(thread), DesiredAccess, attributes);
  return STATUS_SUCCESS;
}

// On success control does not come back to the caller. The rules for a thread's end are checked
// first, while the caller's state is still intact.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  if (!tSystemThread) {
    return STATUS_INVALID_PARAMETER;
  }
  verifyThreadEnd("PsTerminateSystemThread", __builtin_return_address(0));
  machine::Thread::exitCurrent(static_cast<std::uint32_t>(ExitStatus));
}

PKTHREAD KeGetCurrentThread() {
  return static_cast<PKTHREAD>(nt::detail::pointerTo(machine::Thread::current()));
}

PETHREAD PsGetCurrentThread() {
  return static_cast<PETHREAD>(nt::detail::pointerTo(machine::Thread::current()));
}

// Reads ownProcess(), whereas PsGetCurrentProcess returns current(); the two lookups are not
// interchangeable.
HANDLE PsGetCurrentProcessId() {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(machine::Process::ownProcess().id()));
}

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "KeSetPriorityThread", caller);
  machine::Thread& thread = threadAt(Thread, "KeSetPriorityThread", caller);
  // Both bounds are allowed: 0 and 31 pass, while -1 and 32 end in a bug check.
  if (Priority < LOW_PRIORITY || Priority > HIGH_PRIORITY) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "thread priority " + std::to_string(Priority) + " outside 0 .. 31",
                 "KeSetPriorityThread", caller, static_cast<ULONG_PTR>(Priority));
  }
  return thread.setKernelPriority(Priority);
}

HANDLE PsGetThreadProcessId(PETHREAD Thread) {
  const machine::Thread& thread =
      threadAt(reinterpret_cast<PKTHREAD>(Thread), "PsGetThreadProcessId", __builtin_return_address(0));
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(thread.process().id()));
}

// Decided by the process the thread belongs to, not by tSystemThread, which could only answer for
// the calling thread.
BOOLEAN PsIsSystemThread(PETHREAD Thread) {
  const machine::Thread& thread =
      threadAt(reinterpret_cast<PKTHREAD>(Thread), "PsIsSystemThread", __builtin_return_address(0));
  return &thread.process() == &nt::systemProcess() ? TRUE : FALSE;
}

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "KeQueryPriorityThread", caller);
  return threadAt(Thread, "KeQueryPriorityThread", caller).kernelPriority();
}
