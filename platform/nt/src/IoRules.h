// Internal: the bug checks of the I/O manager's rules, and calling a driver's routine under them.
#pragma once

#include <type_traits>
#include <utility>

#include "nt/BugCheck.h"
#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/IrqlRules.h"
#include "nt/SpinLock.h"
#include "nt/SpinLockCount.h"

namespace nt::detail {

// Bug check DRIVER_VERIFIER_IOMANAGER_VIOLATION, naming driver, when the calling thread's IRQL or spin-lock count is
// no longer the one the routine of driver (what: "dispatch routine") was called with.
void verifyRoutineReturn(DriverId driver, KIRQL irql, ULONG spinLocks, const char* what, const char* service,
                         const void* caller);

// Runs routine() in the scope of driver under the check above and returns its result.
template <class Routine>
auto callDriverRoutine(DriverId driver, const char* what, const char* service, const void* caller, Routine&& routine) {
  const KIRQL irql = KeGetCurrentIrql();
  const ULONG spinLocks = spinLocksHeld();
  if constexpr (std::is_void_v<std::invoke_result_t<Routine>>) {
    {
      DriverScope scope(driver);
      RoutineIrql entry;
      std::forward<Routine>(routine)();
    }
    verifyRoutineReturn(driver, irql, spinLocks, what, service, caller);
  } else {
    auto result = [&] {
      DriverScope scope(driver);
      RoutineIrql entry;
      return std::forward<Routine>(routine)();
    }();
    verifyRoutineReturn(driver, irql, spinLocks, what, service, caller);
    return result;
  }
}

}  // namespace nt::detail
