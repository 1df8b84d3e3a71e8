/*
 * Holds a linked queue of DirectMusic events, the one event left partly processed, and the timer
 * and DPC that start a later pass. The spin lock guards the list, while mOutProcessingLock admits
 * one pass at a time; get reads the partial event outside the spin lock. init has to run before
 * the rest. term takes the processing lock, stops the timer, gives the remaining events back to
 * the allocator and then clears both flags.
 */
#include "wdmmidi/StreamDPCData.h"

#include "nt/DbgPrint.h"
#include "nt/KeWait.h"
#include "platform/Interlocked.h"

namespace {

// A negative interval is relative to now: 50 * 10000 units of 100 ns are 50 ms.
constexpr LONGLONG kTermPollInterval100ns = -50 * 10000;

}  // namespace

void StreamDPCData::init(PKDEFERRED_ROUTINE routine, PVOID context) {
  KeInitializeTimer(&mTimer);
  KeInitializeDpc(&mDpc, routine, context);
  KeInitializeSpinLock(&mSpinLock);
  mpHead = nullptr;
  mpTail = nullptr;
  mpPartial = nullptr;
  mPartialSent = 0;
  mOutProcessingLock = 0;
  mbIsInTerminate = 0;
}

void StreamDPCData::append(PDMUS_KERNEL_EVENT event) {
  event->pNextEvt = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&mSpinLock, &irql);
  if (mpTail == nullptr) {
    mpHead = event;
  } else {
    mpTail->pNextEvt = event;
  }
  mpTail = event;
  KeReleaseSpinLock(&mSpinLock, irql);
}

PDMUS_KERNEL_EVENT StreamDPCData::get() {
  // The partial event goes ahead of the queue, so that a begun message is finished before a later
  // one starts.
  if (mpPartial != nullptr) {
    DbgPrint("StreamDPCData::get: found partial processes event\n");
    PDMUS_KERNEL_EVENT partial = mpPartial;
    mpPartial = nullptr;
    return partial;
  }
  KIRQL irql;
  KeAcquireSpinLock(&mSpinLock, &irql);
  PDMUS_KERNEL_EVENT event = mpHead;
  if (event != nullptr) {
    mpHead = event->pNextEvt;
    if (mpHead == nullptr) {
      // A stale tail would make the next append link its event behind one that has already left
      // the queue.
      mpTail = nullptr;
    }
    event->pNextEvt = nullptr;
  }
  KeReleaseSpinLock(&mSpinLock, irql);
  return event;
}

bool StreamDPCData::hasQueued() {
  KIRQL irql;
  KeAcquireSpinLock(&mSpinLock, &irql);
  const bool queued = mpHead != nullptr;
  KeReleaseSpinLock(&mSpinLock, irql);
  return queued;
}

void StreamDPCData::setTimer(LONG milliseconds) {
  LARGE_INTEGER due;
  // Relative time in units of 100 ns: 10 ms becomes -100000.
  due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
  KeSetTimer(&mTimer, due, &mDpc);
}

bool StreamDPCData::tryLock() {
  return InterlockedCompareExchange(&mOutProcessingLock, 1, 0) == 0;
}

bool StreamDPCData::unlock() {
  return InterlockedCompareExchange(&mOutProcessingLock, 0, 1) == 1;
}

bool StreamDPCData::isTerminating() const {
  return __atomic_load_n(&mbIsInTerminate, __ATOMIC_ACQUIRE) != 0;
}

void StreamDPCData::term(IAllocatorMXF* allocator) {
  if (InterlockedCompareExchange(&mbIsInTerminate, 1, 0) != 0) {
    return;
  }
  // A pass on another processor still owns the queue: wait until it has left. Only a pass that holds the lock
  // arms the timer, and none gets it from here on, so the timer cancelled below stays cancelled.
  LONG counter = 10;
  while (!tryLock()) {
    DbgPrint("StreamDPCData::term() - waiting for mOutProcessingLock :%d\n", counter);
    // The counter only shows in the debug output; at 0 the loop still goes on until the lock is
    // free.
    if (counter > 0) {
      --counter;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = kTermPollInterval100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  KeCancelTimer(&mTimer);
  // Cancelling does not recall a DPC the timer has already queued, so this waits for such a DPC to
  // finish.
  KeFlushQueuedDpcs();
  KIRQL irql;
  KeAcquireSpinLock(&mSpinLock, &irql);
  PDMUS_KERNEL_EVENT queued = mpHead;
  mpHead = nullptr;
  mpTail = nullptr;
  KeReleaseSpinLock(&mSpinLock, irql);
  if (queued != nullptr) {
    // Hands over the whole chain by its head, with the events still linked through pNextEvt.
    allocator->PutMessage(queued);
  }
  if (mpPartial != nullptr) {
    allocator->PutMessage(mpPartial);
    mpPartial = nullptr;
    mPartialSent = 0;
  }
  InterlockedExchange(&mOutProcessingLock, 0);
  InterlockedExchange(&mbIsInTerminate, 0);
}
