/*
 * Mutex services over a machine::Mutex built in the driver's KMUTEX. Initialising first makes the
 * lock rules forget the address; releasing checks the IRQL, then ownership, and tells the lock
 * rules last, once the release has succeeded.
 */
#include "nt/KeMutex.h"

#include "KernelObjects.h"
#include "machine/Mutex.h"
#include "machine/Thread.h"
#include "nt/KernelRules.h"
#include "nt/LockRules.h"
#include "nt/RuleBugCheck.h"

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
  nt::detail::forgetLock(Mutex);
  nt::detail::constructIn<machine::Mutex>(Mutex, __builtin_return_address(0));
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex", caller);
  auto& mutex = nt::detail::objectAs<machine::Mutex>(Mutex, "mutex", "KeReleaseMutex", caller);
  machine::Thread& self = machine::Thread::current();
  // Only the owner changes the depth of a mutex it owns, so it cannot change between these calls.
  const std::uint32_t depth = mutex.isOwnedBy(self) ? mutex.depth() : 0;
  // A caller that is not the owner has depth 0, so release() is not tried for it.
  if (depth == 0 || !mutex.release(self)) {
    nt::bugCheck(THREAD_NOT_MUTEX_OWNER,
                 depth == 0 && mutex.depth() == 0 ? "releasing a mutex that is not owned"
                                                  : "releasing a mutex that another thread owns",
                 "KeReleaseMutex", caller, reinterpret_cast<ULONG_PTR>(Mutex));
  }
  nt::detail::noteLockReleased(Mutex, nullptr, "KeReleaseMutex", caller);
  // Uses the depth from before the release: 1 gives 0, the mutex is now free; 3 gives -2, it is
  // still held twice.
  return 1 - static_cast<LONG>(depth);
}
