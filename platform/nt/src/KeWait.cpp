/*
 * The three waiting services turn kernel arguments into machine waits and the results back into
 * NTSTATUS. Each first settles a promise left by KeSetEvent, then checks that the thread may wait
 * in its present state, resolves any objects and waits in the machine layer. statusOf translates
 * the outcome, except for a delay that simply ran its time.
 */
#include "nt/KeWait.h"

#include <array>
#include <string>

#include "DueTime.h"
#include "KernelObjects.h"
#include "machine/Mutex.h"
#include "machine/Wait.h"
#include "nt/BugCheck.h"
#include "nt/IrqlRules.h"
#include "nt/KernelRules.h"
#include "nt/LockRules.h"
#include "nt/RuleBugCheck.h"

namespace {

// A null time-out waits without end and zero only polls, so a poll may run at DISPATCH_LEVEL where
// a blocking wait may not.
bool mayBlock(const LARGE_INTEGER* timeout) {
  return timeout == nullptr || timeout->QuadPart != 0;
}

machine::Ticks deadlineOf(const LARGE_INTEGER* timeout) {
  return timeout == nullptr ? machine::kNoDeadline : nt::detail::deadlineOf(timeout->QuadPart);
}

// The index tells which object ended the wait: index 2 gives 0x2 when signalled and 0x82 when
// abandoned. Invalid leaves the switch for the bug check, which does not return.
NTSTATUS statusOf(machine::WaitResult result, const char* service, const void* caller) {
  switch (result.status) {
    case machine::WaitStatus::Signalled:
      return STATUS_WAIT_0 + static_cast<NTSTATUS>(result.index);
    case machine::WaitStatus::Abandoned:
      return STATUS_ABANDONED_WAIT_0 + static_cast<NTSTATUS>(result.index);
    case machine::WaitStatus::Timeout:
      return STATUS_TIMEOUT;
    case machine::WaitStatus::Alerted:
      return STATUS_ALERTED;
    case machine::WaitStatus::UserApc:
      return STATUS_USER_APC;
    case machine::WaitStatus::Invalid:
      break;
  }
  nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a wait for all that names one object twice", service, caller);
}

}  // namespace

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
  const void* caller = __builtin_return_address(0);
  constexpr const char* kService = "KeWaitForSingleObject";
  // Comes before the other checks, so the promise is settled even if one of them fails.
  nt::detail::keepWaitPromise(kService, caller);
  if (mayBlock(Timeout)) {
    nt::verifyBlockingWait(kService, caller);
  } else {
    nt::requireIrqlAtMost(DISPATCH_LEVEL, kService, caller);
  }
  auto& object = nt::detail::objectAs<machine::Waitable>(Object, "dispatcher object", kService, caller);
  // With a time-out the wait may end without the mutex, so such a wait is not entered in the lock
  // order.
  if (Timeout == nullptr && dynamic_cast<machine::Mutex*>(&object) != nullptr) {
    // A wait without time-out takes the mutex (or never returns): its place in the lock order counts from here.
    nt::detail::verifyLockOrder(Object, kService, caller);
    nt::detail::noteLockTaken(Object, KeGetCurrentIrql(), caller);
  }
  return statusOf(machine::wait(object, deadlineOf(Timeout), Alertable != FALSE), kService, caller);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray) {
  const void* caller = __builtin_return_address(0);
  constexpr const char* kService = "KeWaitForMultipleObjects";
  nt::detail::keepWaitPromise(kService, caller);
  // The limit is 3 objects without a wait block array and 64 with one, so 4 objects pass with the
  // array and bug check without it.
  const ULONG allowed = WaitBlockArray != nullptr ? MAXIMUM_WAIT_OBJECTS : THREAD_WAIT_OBJECTS;
  if (Count > allowed) {
    nt::bugCheck(MAXIMUM_WAIT_OBJECTS_EXCEEDED,
                 "a wait on " + std::to_string(Count) + " objects; at most " + std::to_string(allowed) +
                     (WaitBlockArray != nullptr ? "" : " without a wait block array"),
                 kService, caller, Count);
  }
  if (Count == 0 || Object == nullptr) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a wait on no objects", kService, caller);
  }
  if (mayBlock(Timeout)) {
    nt::verifyBlockingWait(kService, caller);
  } else {
    nt::requireIrqlAtMost(DISPATCH_LEVEL, kService, caller);
  }
  // Count is at most MAXIMUM_WAIT_OBJECTS here, so the loop stays inside the array.
  std::array<machine::Waitable*, MAXIMUM_WAIT_OBJECTS> objects{};
  for (ULONG i = 0; i < Count; ++i) {
    objects[i] = &nt::detail::objectAs<machine::Waitable>(Object[i], "dispatcher object", kService, caller);
  }
  // Any value other than WaitAll waits for any one object.
  const auto type = WaitType == WaitAll ? machine::WaitType::All : machine::WaitType::Any;
  const machine::WaitResult result =
      machine::wait(std::span(objects.data(), Count), type, deadlineOf(Timeout), Alertable != FALSE);
  return statusOf(result, kService, caller);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
  const void* caller = __builtin_return_address(0);
  constexpr const char* kService = "KeDelayExecutionThread";
  nt::detail::keepWaitPromise(kService, caller);
  // A zero interval gets no exemption here, unlike a zero time-out in the object waits.
  nt::verifyBlockingWait(kService, caller);
  // deadlineOf would read null as no deadline, a sleep without end.
  if (Interval == nullptr) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "a delay without an interval", kService, caller);
  }
  const machine::WaitResult result = machine::sleepUntil(deadlineOf(Interval), Alertable != FALSE);
  if (Interval->QuadPart == 0) {
    machine::yield();
  }
  // For a delay, running out of time is the normal end, hence STATUS_SUCCESS; an alert still goes
  // through statusOf.
  return result.status == machine::WaitStatus::Timeout ? STATUS_SUCCESS : statusOf(result, kService, caller);
}
