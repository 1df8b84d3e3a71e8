// Internal: the IRQL rules that outlast a single service call: the IRQL each driver routine was entered at, and the
// wait that KeSetEvent with Wait = TRUE promises.
#pragma once

#include "nt/Irql.h"

namespace nt::detail {

// Records, for its lifetime, the calling thread's IRQL as the entry IRQL of the driver routine it runs; lowering
// the IRQL below it inside the routine is a bug check. Scopes nest.
class RoutineIrql {
 public:
  RoutineIrql();
  ~RoutineIrql();
  RoutineIrql(const RoutineIrql&) = delete;
  RoutineIrql& operator=(const RoutineIrql&) = delete;

 private:
  KIRQL mPrevious;
};

// KeSetEvent with Wait = TRUE: the thread's next kernel call must be a wait at the IRQL of now.
void promiseWait(const void* caller);
// At the entry of each wait service: keeps the promise, or bug check when the IRQL is another one.
void keepWaitPromise(const char* service, const void* caller);
// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION when a wait was promised and the thread does something else instead
// (changes the IRQL, returns from its routine).
void verifyNoWaitPromised(const char* service, const void* caller);

}  // namespace nt::detail
