#include "ThreadState.h"

#include "UserPageRule.h"
#include "nt/BugCheck.h"

namespace nt::detail {

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

ULONG_PTR threadToken() {
  return reinterpret_cast<ULONG_PTR>(&threadState());
}

std::string irqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL:
      return "PASSIVE_LEVEL";
    case APC_LEVEL:
      return "APC_LEVEL";
    case DISPATCH_LEVEL:
      return "DISPATCH_LEVEL";
    default:
      return "IRQL " + std::to_string(irql);
  }
}

void raiseIrql(KIRQL newIrql, PKIRQL oldIrql, const char* service, const void* caller) {
  ThreadState& state = threadState();
  if (newIrql > DISPATCH_LEVEL) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "raising to " + irqlName(newIrql) + ", above DISPATCH_LEVEL, the highest level of this machine", service,
             caller, state.irql, newIrql);
  }
  if (newIrql < state.irql) {
    bugCheck(IRQL_NOT_GREATER_OR_EQUAL,
             "raising IRQL to a lower level: from " + irqlName(state.irql) + " to " + irqlName(newIrql), service,
             caller, state.irql, newIrql);
  }
  *oldIrql = state.irql;
  state.irql = newIrql;
  if (newIrql >= DISPATCH_LEVEL) {
    enterKernelCode();
  }
}

void lowerIrql(KIRQL newIrql, const char* service, const void* caller) {
  ThreadState& state = threadState();
  if (newIrql > state.irql) {
    bugCheck(IRQL_NOT_LESS_OR_EQUAL,
             "lowering IRQL to a higher level: from " + irqlName(state.irql) + " to " + irqlName(newIrql), service,
             caller, newIrql, state.irql);
  }
  if (newIrql < DISPATCH_LEVEL && state.spinLocksHeld > 0) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "lowering IRQL to " + irqlName(newIrql) + " while holding " + std::to_string(state.spinLocksHeld) +
                 " spin lock(s)",
             service, caller, newIrql, state.spinLocksHeld);
  }
  state.irql = newIrql;
}

}  // namespace nt::detail
