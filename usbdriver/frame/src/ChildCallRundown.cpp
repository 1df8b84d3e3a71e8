/*
 * Packs the calls in flight and the outstanding closes into one interlocked word, so admitting a
 * call and closing are decided by a single atomic step. A successful enter must be paired with one
 * leave; close bars new calls and waits until the running ones have left, and each reopen takes
 * back one close.
 */
#include "frame/ChildCallRundown.h"

#include "nt/KeWait.h"
#include "platform/Interlocked.h"

ChildCallRundown::ChildCallRundown() {
  KeInitializeEvent(&mIdle, NotificationEvent, TRUE);
}

bool ChildCallRundown::enter() {
  LONG state = InterlockedCompareExchange(&mState, 0, 0);
  for (;;) {
    // The mask test refuses a call that would make the count carry into the closed units.
    if (state >= kClosedUnit || (state & kCallMask) == kCallMask) {
      return false;
    }
    const LONG before = InterlockedCompareExchange(&mState, state + 1, state);
    if (before == state) {
      return true;
    }
    state = before;
  }
}

void ChildCallRundown::leave() {
  const LONG after = InterlockedDecrement(&mState);
  if ((after & kCallMask) == 0 && after >= kClosedUnit) {
    KeSetEvent(&mIdle, 0, FALSE);
  }
}

void ChildCallRundown::close() {
  // Cleared before the closed unit is added: a leave that sees the closed state can then only set
  // the event after this, and its wake-up is not lost.
  KeClearEvent(&mIdle);
  const LONG after = InterlockedExchangeAdd(&mState, kClosedUnit) + kClosedUnit;
  if ((after & kCallMask) == 0) {
    KeSetEvent(&mIdle, 0, FALSE);
  }
  KeWaitForSingleObject(&mIdle, Executive, KernelMode, FALSE, nullptr);
}

void ChildCallRundown::reopen() {
  InterlockedExchangeAdd(&mState, -kClosedUnit);
}
