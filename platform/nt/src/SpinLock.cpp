/*
 * Implements spin locks whose word holds the owning thread's token, or kSpinLockFree, so that
 * misuse shows in the word itself. KeAcquireSpinLock raises IRQL to DISPATCH_LEVEL before it spins
 * and KeReleaseSpinLock lowers it after the release; the DpcLevel pair demands that level on entry
 * and leaves IRQL alone. Both pairs go through acquire and release, which also keep the thread's
 * count of held locks that lowerIrql checks.
 */
#include "nt/SpinLock.h"

#include <chrono>
#include <string>
#include <thread>

#include "ThreadState.h"
#include "nt/BugCheck.h"
#include "nt/LockRules.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"
#include "nt/SpinLockCount.h"

namespace {

using nt::detail::threadState;
using nt::detail::threadToken;

void requireDispatchLevel(const char* service, const void* caller) {
  const KIRQL irql = threadState().irql;
  if (irql < DISPATCH_LEVEL) {
    nt::bugCheck(IRQL_NOT_GREATER_OR_EQUAL,
                 service + std::string(" below DISPATCH_LEVEL: at ") + nt::detail::irqlName(irql), service, caller,
                 irql);
  }
}

using nt::detail::kSpinLockFree;

void acquire(PKSPIN_LOCK spinLock, const char* service, const void* caller) {
  nt::detail::verifyResidentAtDispatch(spinLock, service, caller);
  const ULONG_PTR self = threadToken();
  // A thread stores only its own token, so a relaxed read settles this. Without the check the
  // thread would spin against itself until the deadline.
  if (__atomic_load_n(spinLock, __ATOMIC_RELAXED) == self) {
    nt::bugCheck(SPIN_LOCK_ALREADY_OWNED, "acquiring a spin lock the thread already holds", service, caller,
                 reinterpret_cast<ULONG_PTR>(spinLock));
  }
  nt::detail::verifyLockOrder(spinLock, service, caller);
  const auto deadline = std::chrono::steady_clock::now() + nt::detail::spinBound();
  for (unsigned spins = 0;; ++spins) {
    // Set anew on each turn, because a failed exchange overwrites it with the value found in the
    // lock.
    ULONG_PTR expected = kSpinLockFree;
    if (__atomic_compare_exchange_n(spinLock, &expected, self, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      break;
    }
    // A held lock contains a registered thread token; another value means the word was never set
    // up as a lock.
    if (expected != kSpinLockFree && !nt::detail::isThreadToken(expected)) {
      nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "acquiring a spin lock that KeInitializeSpinLock did not initialise, in driver " +
                       nt::driverName(threadState().driver),
                   service, caller, reinterpret_cast<ULONG_PTR>(spinLock), expected);
    }
    // The clock is read and the processor yielded on every 64th try only, at spins 63, 127 and so
    // on.
    if (spins % 64 == 63) {
      if (std::chrono::steady_clock::now() > deadline) {
        nt::detail::spinTooLong(spinLock, service, caller);
      }
      std::this_thread::yield();
    }
  }
  ++threadState().spinLocksHeld;
}

// newIrql is null when the release restores no IRQL.
void release(PKSPIN_LOCK spinLock, const KIRQL* newIrql, const char* service, const void* caller) {
  const ULONG_PTR owner = __atomic_load_n(spinLock, __ATOMIC_RELAXED);
  if (owner != threadToken()) {
    nt::bugCheck(SPIN_LOCK_NOT_OWNED,
                 owner == kSpinLockFree ? "releasing a spin lock that is not held"
                                        : "releasing a spin lock another thread holds",
                 service, caller, reinterpret_cast<ULONG_PTR>(spinLock), owner);
  }
  // The bookkeeping comes before the store that frees the word, since another thread may take the
  // lock right after it.
  nt::detail::noteLockReleased(spinLock, newIrql, service, caller);
  --threadState().spinLocksHeld;
  __atomic_store_n(spinLock, kSpinLockFree, __ATOMIC_RELEASE);
}

}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK spinLock) {
  nt::detail::forgetLock(spinLock);
  __atomic_store_n(spinLock, kSpinLockFree, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql) {
  const void* caller = __builtin_return_address(0);
  // Held in a local until the lock is taken: oldIrql may point to storage shared with the current
  // holder, which an earlier write would overwrite.
  KIRQL previous;
  nt::detail::raiseIrql(DISPATCH_LEVEL, &previous, "KeAcquireSpinLock", caller);
  acquire(spinLock, "KeAcquireSpinLock", caller);
  nt::detail::noteLockTaken(spinLock, previous, caller);
  *oldIrql = previous;
}

void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql) {
  const void* caller = __builtin_return_address(0);
  // The release has to come first: lowerIrql bug checks when IRQL drops below DISPATCH_LEVEL while
  // the thread still counts a held lock.
  release(spinLock, &newIrql, "KeReleaseSpinLock", caller);
  nt::detail::lowerIrql(newIrql, "KeReleaseSpinLock", caller);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock) {
  const void* caller = __builtin_return_address(0);
  requireDispatchLevel("KeAcquireSpinLockAtDpcLevel", caller);
  acquire(spinLock, "KeAcquireSpinLockAtDpcLevel", caller);
  nt::detail::noteLockTaken(spinLock, DISPATCH_LEVEL, caller);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock) {
  const void* caller = __builtin_return_address(0);
  requireDispatchLevel("KeReleaseSpinLockFromDpcLevel", caller);
  release(spinLock, nullptr, "KeReleaseSpinLockFromDpcLevel", caller);
}

namespace nt {

ULONG spinLocksHeld() {
  return detail::threadState().spinLocksHeld;
}

}  // namespace nt
