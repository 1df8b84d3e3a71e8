/*
 * Event services over a machine::Event built inside the driver's KEVENT. Set, clear, reset and
 * read reach it through eventAt, which runs the checks before handing it out. A set with Wait =
 * TRUE also leaves a promise in the thread state that a wait follows at the same IRQL.
 */
#include "nt/KeEvent.h"

#include "KernelObjects.h"
#include "ThreadState.h"
#include "machine/Event.h"
#include "nt/IrqlRules.h"
#include "nt/KernelRules.h"
#include "nt/PoolRanges.h"

namespace {

// The IRQL and residency rules are checked before objectAs, which reads the object itself.
machine::Event& eventAt(PRKEVENT event, const char* service, const void* caller) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  nt::detail::verifyResidentAtDispatch(event, service, caller);
  return nt::detail::objectAs<machine::Event>(event, "event", service, caller);
}

}  // namespace

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  // Any type other than NotificationEvent gives an event that resets automatically.
  const auto reset = Type == NotificationEvent ? machine::Event::Reset::Manual : machine::Event::Reset::Automatic;
  nt::detail::constructIn<machine::Event>(Event, __builtin_return_address(0), reset, State != FALSE);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN Wait) {
  const void* caller = __builtin_return_address(0);
  if (Wait != FALSE && KeGetCurrentIrql() > APC_LEVEL) {
    // The wait that must follow would block at DISPATCH_LEVEL.
    nt::bugCheck(IRQL_NOT_LESS_OR_EQUAL,
                 "KeSetEvent with Wait = TRUE at " + nt::detail::irqlName(KeGetCurrentIrql()) +
                     "; allowed up to APC_LEVEL, since the wait that must follow may block",
                 "KeSetEvent", caller, KeGetCurrentIrql(), APC_LEVEL);
  }
  const LONG previous = eventAt(Event, "KeSetEvent", caller).set() ? 1 : 0;
  // Recorded after the set, so a call refused by eventAt leaves no promise behind.
  if (Wait != FALSE) {
    nt::detail::promiseWait(caller);
  }
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
  eventAt(Event, "KeClearEvent", __builtin_return_address(0)).reset();
}

LONG KeResetEvent(PRKEVENT Event) {
  return eventAt(Event, "KeResetEvent", __builtin_return_address(0)).reset() ? 1 : 0;
}

LONG KeReadStateEvent(PRKEVENT Event) {
  return eventAt(Event, "KeReadStateEvent", __builtin_return_address(0)).isSet() ? 1 : 0;
}
