/*
 * Two checks for services to run before they act: an IRQL ceiling, and the conditions for a wait
 * that may block. Both read the calling thread's state and bug check on a breach.
 */
#include "nt/KernelRules.h"

#include <string>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/RuleBugCheck.h"

namespace nt {

void requireIrqlAtMost(KIRQL highest, const char* service, const void* caller) {
  const KIRQL irql = detail::threadState().irql;
  if (irql > highest) {
    bugCheck(IRQL_NOT_LESS_OR_EQUAL,
             std::string(service) + " at " + detail::irqlName(irql) + "; allowed up to " + detail::irqlName(highest),
             service, caller, irql, highest);
  }
}

void verifyBlockingWait(const char* service, const void* caller) {
  const detail::ThreadState& state = detail::threadState();
  // Tested before the IRQL: holding a spin lock normally means DISPATCH_LEVEL, and the IRQL
  // message would then hide the real cause.
  if (state.spinLocksHeld > 0) {
    bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
             "spin lock held across a wait: " + std::to_string(state.spinLocksHeld) + " held", service, caller,
             state.spinLocksHeld);
  }
  if (state.irql > APC_LEVEL) {
    bugCheck(IRQL_NOT_LESS_OR_EQUAL, "waiting with a time-out other than zero at " + detail::irqlName(state.irql),
             service, caller, state.irql);
  }
}

}  // namespace nt
