// Kernel mutexes: the owner re-enters by waiting again and releases once per wait. A mutex whose owner ends is
// abandoned: the next wait that takes it returns STATUS_ABANDONED. A KMUTEX lives in caller storage and needs no
// clean-up.
#pragma once

#include "nt/KeTypes.h"

struct KMUTEX {
  alignas(8) UCHAR Opaque[40];
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

// Any IRQL; the mutex is free. Level is accepted and not checked.
VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level);

// At IRQL <= DISPATCH_LEVEL: gives up one level of the calling thread's ownership and returns the state before
// (0 when this release frees the mutex, below 0 while the owner still holds more levels). Releasing a mutex the
// thread does not own is bug check THREAD_NOT_MUTEX_OWNER. Wait has no effect.
LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait);
