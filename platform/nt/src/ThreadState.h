// The kernel state of each thread: its IRQL, the spin locks it holds and its driver context.
#pragma once

#include <string>

#include "nt/DriverContext.h"
#include "nt/Irql.h"

namespace nt::detail {

struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  ULONG spinLocksHeld = 0;
  DriverId driver = DriverId::kernel;
  KIRQL routineIrql = PASSIVE_LEVEL;  // the entry IRQL of the driver routine that runs (nt/IrqlRules.h)
  bool waitPromised = false;          // KeSetEvent with Wait = TRUE, at promisedIrql
  KIRQL promisedIrql = PASSIVE_LEVEL;
  const void* promiseCaller = nullptr;
  DriverId promiseDriver = DriverId::kernel;  // the driver whose KeSetEvent promised the wait
  // The locks the thread holds, oldest first (nt/LockRules.h); those past the last slot go unrecorded.
  const void* locks[16] = {};
  ULONG lockCount = 0;
};

ThreadState& threadState();

// The calling thread's state if it has used it, else nullptr; never allocates (safe in a signal handler).
const ThreadState* existingThreadState();

// A value that identifies the calling thread among the live threads; never 0.
ULONG_PTR threadToken();

// Whether value is the token of a thread (one that has used its kernel state).
bool isThreadToken(ULONG_PTR value);

// "PASSIVE_LEVEL", "APC_LEVEL", "DISPATCH_LEVEL" or "IRQL n".
std::string irqlName(KIRQL irql);

// KeRaiseIrql and KeLowerIrql with their checks, for services that change the IRQL on the caller's behalf.
void raiseIrql(KIRQL newIrql, PKIRQL oldIrql, const char* service, const void* caller);
void lowerIrql(KIRQL newIrql, const char* service, const void* caller);

}  // namespace nt::detail
