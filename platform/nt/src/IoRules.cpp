/*
 * Checks what a driver's routine left behind once it has returned. callDriverRoutine, or a caller
 * with special entry conditions, notes the IRQL and spin-lock count beforehand and passes them in,
 * and a difference ends in a bug check against that driver.
 */
#include "IoRules.h"

#include <string>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/IrqlRules.h"
#include "nt/RuleBugCheck.h"
#include "nt/SpinLockCount.h"

namespace nt::detail {

void verifyRoutineReturn(DriverId driver, KIRQL irql, ULONG spinLocks, const char* what, const char* service,
                         const void* caller) {
  verifyNoWaitPromised(service, caller);
  const KIRQL now = KeGetCurrentIrql();
  const ULONG held = spinLocksHeld();
  const std::string routine = std::string("a ") + what + " of driver " + driverName(driver);
  // The lock count comes before the IRQL: a leaked spin lock usually leaves the IRQL raised too,
  // and the lock is the cause worth naming.
  if (held != spinLocks) {
    bugCheckAgainst(driver, DRIVER_VERIFIER_IOMANAGER_VIOLATION,
                    routine + " returned holding " + std::to_string(held) + " spin lock(s); it was called holding " +
                        std::to_string(spinLocks),
                    service, caller, irql, now, spinLocks, held);
  }
  if (now != irql) {
    bugCheckAgainst(
        driver, DRIVER_VERIFIER_IOMANAGER_VIOLATION,
        routine + " returned at another IRQL than it was called at: " + irqlName(now) + ", called at " + irqlName(irql),
        service, caller, irql, now, spinLocks, held);
  }
}

}  // namespace nt::detail
