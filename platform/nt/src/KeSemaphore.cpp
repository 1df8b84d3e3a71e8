/*
 * Semaphore services over a machine::Semaphore built in the driver's KSEMAPHORE. The count starts
 * between zero and the limit, and a release that would pass the limit ends in a bug check that
 * carries the status as a parameter.
 */
#include "nt/KeSemaphore.h"

#include <string>

#include "KernelObjects.h"
#include "machine/Semaphore.h"
#include "nt/KernelRules.h"
#include "nt/NtStatus.h"
#include "nt/RuleBugCheck.h"

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  // Count may equal Limit: 1 of 1 is accepted, while 2 of 1 or a limit of 0 is not.
  if (Limit <= 0 || Count < 0 || Count > Limit) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "semaphore count " + std::to_string(Count) + " with limit " + std::to_string(Limit),
                 "KeInitializeSemaphore", __builtin_return_address(0), static_cast<ULONG_PTR>(Count),
                 static_cast<ULONG_PTR>(Limit));
  }
  nt::detail::constructIn<machine::Semaphore>(Semaphore, __builtin_return_address(0), Count, Limit);
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore", caller);
  auto& semaphore = nt::detail::objectAs<machine::Semaphore>(Semaphore, "semaphore", "KeReleaseSemaphore", caller);
  std::int32_t previous = 0;
  // Releasing nothing just reports the count, without reaching release().
  if (Adjustment == 0) {
    return semaphore.count();
  }
  // The sign is tested first, so release() sees positive adjustments alone. With a count of 3 and
  // a limit of 4, adding 2 bug checks; adding 1 returns 3.
  if (Adjustment < 0 || !semaphore.release(Adjustment, &previous)) {
    nt::bugCheck(KMODE_EXCEPTION_NOT_HANDLED,
                 "STATUS_SEMAPHORE_LIMIT_EXCEEDED raised: releasing " + std::to_string(Adjustment) +
                     " beyond the limit " + std::to_string(semaphore.maximum()),
                 "KeReleaseSemaphore", caller, static_cast<ULONG>(STATUS_SEMAPHORE_LIMIT_EXCEEDED),
                 reinterpret_cast<ULONG_PTR>(Semaphore), static_cast<ULONG_PTR>(Adjustment));
  }
  return previous;
}
