#include "wdmaudio/ReqSync.h"

#include "nt/DbgPrint.h"
#include "nt/Irp.h"
#include "nt/KeWait.h"
#include "nt/NtStatus.h"
#include "platform/Interlocked.h"

void ReqSync::init() {
  mHeld = 0;
  mWaiters = 0;
  KeInitializeEvent(&mReleased, SynchronizationEvent, FALSE);
}

void ReqSync::lock() {
  if (tryLock()) {
    return;
  }
  DbgPrint("ReqSync::lock() is currently locked...");
  // Counted as a waiter before trying again, so an unlock after the failed try sees the waiter and wakes it.
  InterlockedIncrement(&mWaiters);
  while (!tryLock()) {
    KeWaitForSingleObject(&mReleased, Executive, KernelMode, FALSE, nullptr);
  }
  InterlockedDecrement(&mWaiters);
  DbgPrint("...got it\n");
}

bool ReqSync::tryLock() {
  return InterlockedCompareExchange(&mHeld, 1, 0) == 0;
}

void ReqSync::unlock() {
  InterlockedExchange(&mHeld, 0);
  if (InterlockedCompareExchange(&mWaiters, 0, 0) != 0) {
    KeSetEvent(&mReleased, IO_NO_INCREMENT, FALSE);
  }
}

void ReqSync::term() {
  DbgPrint("ReqSync::term\n");
}
