/*
 * Keeps two notes in the calling thread's state: the IRQL at which a routine was entered, and the
 * promise of a KeSetEvent with Wait = TRUE that a wait follows. promiseWait stores that promise,
 * keepWaitPromise settles it when a wait starts, and verifyNoWaitPromised bug checks if it is
 * still open.
 */
#include "nt/IrqlRules.h"

#include <string>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {

RoutineIrql::RoutineIrql() : mPrevious(threadState().routineIrql) {
  threadState().routineIrql = threadState().irql;
}

RoutineIrql::~RoutineIrql() {
  // Puts back the outer value, so nested scopes must end in reverse order, as locals do.
  threadState().routineIrql = mPrevious;
}

void promiseWait(const void* caller) {
  ThreadState& state = threadState();
  state.waitPromised = true;
  state.promisedIrql = state.irql;
  state.promiseCaller = caller;
  state.promiseDriver = attributeCall(caller);
}

void keepWaitPromise(const char* service, const void* caller) {
  ThreadState& state = threadState();
  if (!state.waitPromised) {
    return;
  }
  // Cleared before the check, so one promise is settled once. A promise at APC_LEVEL with a wait
  // at PASSIVE_LEVEL is a mismatch too: lowering the IRQL in between breaks it.
  state.waitPromised = false;
  if (state.irql != state.promisedIrql) {
    bugCheckAgainst(state.promiseDriver, DRIVER_VERIFIER_DETECTED_VIOLATION,
                    "KeSetEvent with Wait = TRUE at " + irqlName(state.promisedIrql) + " followed by a wait at " +
                        irqlName(state.irql) + " in driver " + driverName(state.promiseDriver),
                    service, caller, state.promisedIrql, state.irql);
  }
}

void verifyNoWaitPromised(const char* service, const void* caller) {
  ThreadState& state = threadState();
  if (state.waitPromised) {
    state.waitPromised = false;
    bugCheckAgainst(state.promiseDriver, DRIVER_VERIFIER_DETECTED_VIOLATION,
                    "KeSetEvent with Wait = TRUE not followed by a wait, in driver " + driverName(state.promiseDriver),
                    service, caller, reinterpret_cast<ULONG_PTR>(state.promiseCaller));
  }
}

}  // namespace nt::detail
