/*
 * Timer services over a KernelTimer built in the driver's KTIMER. Initialising refuses a timer
 * that is set; both set calls share setTimer, which, like cancel and read, goes through timerAt
 * for the checks. The timer's state is then used under the dispatcher lock, taken after those
 * checks and passed on to the timer's methods.
 */
#include "nt/KeTimer.h"

#include <string>

#include "DpcQueue.h"
#include "DueTime.h"
#include "KernelObjects.h"
#include "KernelTimer.h"
#include "machine/DispatcherLock.h"
#include "nt/DriverContext.h"
#include "nt/KernelRules.h"
#include "nt/PoolRanges.h"
#include "nt/RuleBugCheck.h"

namespace {

using nt::detail::KernelTimer;

KernelTimer& timerAt(PKTIMER timer, const char* service, const void* caller) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  nt::detail::verifyResidentAtDispatch(timer, service, caller);
  return nt::detail::objectAs<KernelTimer>(timer, "timer", service, caller);
}

void initialize(PKTIMER timer, TIMER_TYPE type, const char* service, const void* caller) {
  {
    machine::DispatcherLock lock;
    // The construction below overwrites the storage, so a timer that is still set must be caught
    // first.
    if (KernelTimer::anySetIn(lock, timer, timer + 1)) {
      nt::bugCheck(TIMER_OR_DPC_INVALID, "initialising a timer that is set", service, caller,
                   reinterpret_cast<ULONG_PTR>(timer));
    }
  }
  nt::detail::constructIn<KernelTimer>(timer, caller, type);
}

BOOLEAN setTimer(PKTIMER timer, LARGE_INTEGER dueTime, LONG period, PKDPC dpc, const char* service,
                 const void* caller) {
  KernelTimer& kernelTimer = timerAt(timer, service, caller);
  // Zero is accepted; it is what KeSetTimer passes for a timer that does not repeat.
  if (period < 0) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a timer period of " + std::to_string(period) + " ms", service,
                 caller, static_cast<ULONG_PTR>(period));
  }
  if (dpc != nullptr) {
    // The DPC is optional. Its memory is checked now, while the caller that supplied it is known,
    // rather than at expiry.
    nt::detail::verifyResidentAtDispatch(dpc, service, caller);
    // Called for its effect alone: the queue exists before the dispatcher lock is taken.
    nt::detail::DpcQueue::instance();
  }
  const nt::DriverId owner = nt::attributeCall(caller);
  machine::DispatcherLock lock;
  // Worked out under the same hold of the lock that sets the timer, so no other lock holder comes
  // in between.
  const machine::Ticks due = nt::detail::deadlineOf(lock, dueTime.QuadPart);
  // The multiplication is done in Ticks, not in LONG, which a long period could overflow.
  return kernelTimer.set(lock, due, machine::Ticks{period} * machine::kTicksPerMillisecond, dpc, owner) ? TRUE : FALSE;
}

}  // namespace

VOID KeInitializeTimer(PKTIMER Timer) {
  initialize(Timer, NotificationTimer, "KeInitializeTimer", __builtin_return_address(0));
}

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  initialize(Timer, Type, "KeInitializeTimerEx", __builtin_return_address(0));
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
  return setTimer(Timer, DueTime, 0, Dpc, "KeSetTimer", __builtin_return_address(0));
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  return setTimer(Timer, DueTime, Period, Dpc, "KeSetTimerEx", __builtin_return_address(0));
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  KernelTimer& timer = timerAt(Timer, "KeCancelTimer", __builtin_return_address(0));
  machine::DispatcherLock lock;
  return timer.cancel(lock) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  KernelTimer& timer = timerAt(Timer, "KeReadStateTimer", __builtin_return_address(0));
  machine::DispatcherLock lock;
  return timer.isSignalled(lock) ? TRUE : FALSE;
}
