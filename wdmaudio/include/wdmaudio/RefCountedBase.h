// The reference count every adapter object shares: objects live in non-paged pool and go with their last Release.
// Creators take the first reference.
#pragma once

#include <cstddef>

#include "nt/Pool.h"
#include "platform/WinTypes.h"

// Non-paged pool without tag; null on failure.
void* poolAlloc(std::size_t bytes);
// Returns a block to the pool; null is ignored.
void poolFree(void* block);
// Drops a reference on a kernel object when there is one; the tag names the holder for the reader.
void objDereference(void* object, const char* tag);

class RefCountedBase {
 public:
  // Interlocked; the new count.
  ULONG increment();
  // Interlocked; deletes the object when the count reaches 0. The interlocked result, never a count read later.
  ULONG decrementAndDelete();
  LONG count() const { return mCount; }

  static void* operator new(std::size_t bytes) noexcept { return poolAlloc(bytes); }
  static void operator delete(void* block) noexcept { poolFree(block); }

 protected:
  RefCountedBase() = default;
  virtual ~RefCountedBase() = default;

 private:
  volatile LONG mCount = 0;
};
