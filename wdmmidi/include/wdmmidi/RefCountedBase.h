// RefCountedBase: the reference count of tarvmidi's interface objects. The creator takes the first reference; the
// last Release destroys the object through its virtual destructor and frees its pool.
#pragma once

#include "platform/Interlocked.h"
#include "wdmmidi/PoolObject.h"

class RefCountedBase {
 public:
  RefCountedBase(const RefCountedBase&) = delete;
  RefCountedBase& operator=(const RefCountedBase&) = delete;

  // Both return the count that their own interlocked operation produced.
  ULONG increment() { return static_cast<ULONG>(InterlockedIncrement(&mCount)); }
  ULONG decrementAndDelete() {
    const LONG count = InterlockedDecrement(&mCount);
    if (count == 0) {
      poolDelete(this);
    }
    return static_cast<ULONG>(count);
  }

 protected:
  RefCountedBase() = default;
  template <typename T>
  friend void poolDelete(T* object);
  virtual ~RefCountedBase() = default;

 private:
  volatile LONG mCount = 0;
};
