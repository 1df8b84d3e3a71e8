#include "IoRules.h"

#include <string>

#include "nt/BugCheck.h"
#include "nt/IrqlRules.h"
#include "nt/RuleBugCheck.h"
#include "nt/SpinLockCount.h"

namespace nt::detail {

void verifyRoutineReturn(KIRQL irql, ULONG spinLocks, const char* what, const char* service, const void* caller) {
  verifyNoWaitPromised(service, caller);
  const KIRQL now = KeGetCurrentIrql();
  const ULONG held = spinLocksHeld();
  if (now != irql || held != spinLocks) {
    bugCheck(
        DRIVER_VERIFIER_IOMANAGER_VIOLATION,
        std::string("a ") + what + " returned at another IRQL or with other spin locks held than it was called with",
        service, caller, irql, now, spinLocks, held);
  }
}

}  // namespace nt::detail
