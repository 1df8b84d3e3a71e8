/*
 * Counts references with interlocked operations; dropping the last one destroys nothing, so the
 * caller tests isUnused and then calls destroyAndDelete.
 */
#include "kernel/RefObject.h"

#include "platform/Interlocked.h"

void RefObject::destroyAndDelete(ULONG flags) {
  if ((flags & 1) != 0) {
    delete this;
  } else {
    this->~RefObject();
  }
}

bool RefObject::isUnused() {
  // Exchanging 0 for 0 reads the count atomically without changing it.
  return InterlockedCompareExchange(&mCount, 0, 0) < 1;
}

LONG RefObject::addRef() {
  // Gives the count before the change, as releaseRef does; incrementCount gives the one after.
  return InterlockedIncrement(&mCount) - 1;
}

LONG RefObject::releaseRef() {
  return InterlockedDecrement(&mCount) + 1;
}

LONG RefObject::incrementCount() {
  return InterlockedIncrement(&mCount);
}

LONG RefObject::decrementCount() {
  return InterlockedDecrement(&mCount);
}
