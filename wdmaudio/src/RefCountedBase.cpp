/*
 * Supplies nonpaged pool allocation, null-tolerant release helpers and the interlocked reference
 * count behind the driver's objects.
 */
#include "wdmaudio/RefCountedBase.h"

#include "nt/ObjectManager.h"
#include "platform/Interlocked.h"

void* poolAlloc(std::size_t bytes) {
  return ExAllocatePool(NonPagedPool, bytes);
}

void poolFree(void* block) {
  if (block != nullptr) {
    ExFreePool(block);
  }
}

void objDereference(void* object, const char*) {
  if (object != nullptr) {
    ObfDereferenceObject(object);
  }
}

ULONG RefCountedBase::increment() {
  return static_cast<ULONG>(InterlockedIncrement(&mCount));
}

ULONG RefCountedBase::decrementAndDelete() {
  const LONG left = InterlockedDecrement(&mCount);
  if (left == 0) {
    delete this;
  }
  // Returns the local copy, since the object is gone once the count reached zero.
  return static_cast<ULONG>(left);
}
