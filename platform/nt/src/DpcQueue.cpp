/*
 * Keeps queued DPCs in a list threaded through the KDPC objects themselves and runs them on one
 * dedicated thread, which waits for the list to fill and then drains it. The dispatcher lock
 * guards the list, the marks of the running DPC and mIdle; it is released while a driver's routine
 * runs. insert() and remove() work on the list from other threads, and flush() waits on mIdle.
 */
#include "DpcQueue.h"

#include <string>

#include "KernelHandles.h"
#include "PagedPoolPaging.h"
#include "ThreadState.h"
#include "machine/DispatcherLock.h"
#include "machine/Fatal.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "nt/BugCheck.h"
#include "nt/IrqlRules.h"
#include "nt/RuleBugCheck.h"
#include "nt/UnloadChecks.h"

namespace nt::detail {
namespace {

// Runs one DPC routine as the DPC thread's processor would: at DISPATCH_LEVEL, in its driver's scope.
void runRoutine(KDPC& dpc, PKDEFERRED_ROUTINE routine, PVOID context, PVOID argument1, PVOID argument2,
                DriverId driver) {
  ThreadState& state = threadState();
  const void* routineAddress = reinterpret_cast<const void*>(routine);
  DriverScope scope(driver);
  state.irql = DISPATCH_LEVEL;
  pageOutPagedPool();
  {
    RoutineIrql entry;
    routine(&dpc, context, argument1, argument2);
  }
  verifyNoWaitPromised("DPC", routineAddress);
  // The routine must return as it was entered, with no spin lock held and at DISPATCH_LEVEL. Both
  // checks come before the IRQL is lowered below, which would hide a wrong level.
  if (state.spinLocksHeld > 0) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "a DPC routine returns holding " + std::to_string(state.spinLocksHeld) + " spin lock(s)", "DPC",
             routineAddress, state.spinLocksHeld);
  }
  if (state.irql != DISPATCH_LEVEL) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a DPC routine returns at " + irqlName(state.irql), "DPC",
             routineAddress, state.irql);
  }
  state.irql = PASSIVE_LEVEL;
}

}  // namespace

std::atomic<DpcQueue*> DpcQueue::sStarted{nullptr};

DpcQueue& DpcQueue::instance() {
  static DpcQueue* const queue = new DpcQueue;
  // Each call stores the same pointer again. The release pairs with the acquire in started(), so a
  // thread that sees the pointer also sees the constructed queue.
  sStarted.store(queue, std::memory_order_release);
  return *queue;
}

DpcQueue* DpcQueue::started() {
  return sStarted.load(std::memory_order_acquire);
}

DpcQueue::DpcQueue() {
  mThread = machine::Thread::start(systemProcessPointer(), [this] { return run(); });
  if (!mThread) {
    machine::fatal("the DPC thread cannot be started");
  }
}

bool DpcQueue::insert(const machine::DispatcherLock& held, KDPC& dpc, PVOID argument1, PVOID argument2) {
  // A DPC that is already queued keeps its place and the arguments of its first insertion.
  if (dpc.Inserted) {
    return false;
  }
  dpc.SystemArgument1 = argument1;
  dpc.SystemArgument2 = argument2;
  dpc.QueueNext = nullptr;
  dpc.Inserted = TRUE;
  if (mLast != nullptr) {
    mLast->QueueNext = &dpc;
  } else {
    mFirst = &dpc;
  }
  mLast = &dpc;
  // mIdle is cleared under the same lock that links the DPC, so a flush() that starts after this
  // insertion waits for it. The waiters are woken last, when isSignalledFor() already finds a
  // non-empty list.
  mIdle.reset(held);
  satisfyWaiters(held);
  return true;
}

bool DpcQueue::remove(const machine::DispatcherLock& held, KDPC& dpc) {
  if (!dpc.Inserted) {
    return false;
  }
  // The list is singly linked, so the walk carries the predecessor along; it stays null when dpc
  // is the first entry, and then mFirst is what must be relinked.
  KDPC* previous = nullptr;
  for (KDPC* at = mFirst; at != nullptr; previous = at, at = at->QueueNext) {
    if (at != &dpc) {
      continue;
    }
    (previous != nullptr ? previous->QueueNext : mFirst) = at->QueueNext;
    if (mLast == at) {
      mLast = previous;
    }
    dpc.QueueNext = nullptr;
    dpc.Inserted = FALSE;
    // An empty list is not enough: a DPC already taken off may still be running. In that case
    // run() sets mIdle when it next finds the list empty.
    if (mFirst == nullptr && !mRunning) {
      mIdle.set(held);
    }
    return true;
  }
  return false;
}

bool DpcQueue::anyQueuedIn(const machine::DispatcherLock&, const void* begin, const void* end) const {
  for (const KDPC* at = mFirst; at != nullptr; at = at->QueueNext) {
    // A DPC is judged by its start address; one that starts exactly at end lies outside.
    if (static_cast<const void*>(at) >= begin && static_cast<const void*>(at) < end) {
      return true;
    }
  }
  return false;
}

ULONG DpcQueue::countOf(const machine::DispatcherLock&, DriverId driver) const {
  // The running DPC has left the list, so it is counted through mRunningDriver.
  ULONG count = mRunningDriver == driver ? 1 : 0;
  for (const KDPC* at = mFirst; at != nullptr; at = at->QueueNext) {
    count += static_cast<DriverId>(at->Driver) == driver ? 1 : 0;
  }
  return count;
}

ULONG dpcsQueuedOrRunningOf(DriverId driver) {
  DpcQueue* const queue = DpcQueue::started();
  // A queue that was never started holds nothing, and asking must not start the DPC thread.
  if (queue == nullptr) {
    return 0;
  }
  machine::DispatcherLock lock;
  return queue->countOf(lock, driver);
}

void DpcQueue::flush() {
  machine::wait(mIdle, machine::kNoDeadline);
}

bool DpcQueue::isSignalledFor(const machine::Thread&) const {
  return mFirst != nullptr;
}

KDPC* DpcQueue::take(const machine::DispatcherLock&, PVOID* argument1, PVOID* argument2) {
  KDPC* const dpc = mFirst;
  if (dpc == nullptr) {
    return nullptr;
  }
  mFirst = dpc->QueueNext;
  if (mFirst == nullptr) {
    mLast = nullptr;
  }
  dpc->QueueNext = nullptr;
  // Cleared before the routine runs, so the routine can queue its own DPC again. The arguments are
  // handed out separately because such an insertion overwrites them.
  dpc->Inserted = FALSE;
  *argument1 = dpc->SystemArgument1;
  *argument2 = dpc->SystemArgument2;
  return dpc;
}

std::uint32_t DpcQueue::run() {
  machine::Thread::current().raiseToDispatchStanding();
  for (;;) {
    machine::wait(*this, machine::kNoDeadline);
    for (;;) {
      PVOID argument1 = nullptr;
      PVOID argument2 = nullptr;
      KDPC* dpc;
      PKDEFERRED_ROUTINE routine;
      PVOID context;
      DriverId driver;
      {
        // Taking the DPC and marking it as running happen under one lock, so countOf() never
        // misses a DPC between the two states.
        machine::DispatcherLock lock;
        dpc = take(lock, &argument1, &argument2);
        mRunning = dpc != nullptr;
        if (dpc == nullptr) {
          mIdle.set(lock);
          break;
        }
        // Copied out while the lock is held: once it is released, the DPC can be queued again or
        // changed.
        routine = dpc->DeferredRoutine;
        context = dpc->DeferredContext;
        driver = static_cast<DriverId>(dpc->Driver);
        mRunningDriver = driver;
      }
      runRoutine(*dpc, routine, context, argument1, argument2, driver);
      machine::DispatcherLock lock;
      // Only the driver is reset here. mRunning stays true until the next take(), so mIdle is not
      // set while more DPCs wait.
      mRunningDriver = DriverId::kernel;
    }
  }
}

}  // namespace nt::detail
