// Atomic counters of the object library; both return the new value.
#pragma once

#include "platform/Interlocked.h"

inline LONG atomicIncrement(volatile LONG* word) {
  return InterlockedIncrement(word);
}

inline LONG atomicDecrement(volatile LONG* word) {
  return InterlockedDecrement(word);
}
