#include "nt/KeEvent.h"

#include "KernelObjects.h"
#include "machine/Event.h"
#include "nt/IrqlRules.h"
#include "nt/PoolRanges.h"
#include "nt/KernelRules.h"

namespace {

machine::Event& eventAt(PRKEVENT event, const char* service, const void* caller) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  nt::detail::verifyResidentAtDispatch(event, service, caller);
  return nt::detail::objectAs<machine::Event>(event, "event", service, caller);
}

}  // namespace

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  const auto reset = Type == NotificationEvent ? machine::Event::Reset::Manual : machine::Event::Reset::Automatic;
  nt::detail::constructIn<machine::Event>(Event, reset, State != FALSE);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN Wait) {
  const void* caller = __builtin_return_address(0);
  const LONG previous = eventAt(Event, "KeSetEvent", caller).set() ? 1 : 0;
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
