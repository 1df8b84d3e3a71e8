/*
 * Waits on a kernel object for a number of milliseconds, where zero polls and a negative count
 * waits without limit.
 */
#include "kernel/KeWaitForEvent.h"

#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "vncore/Trace.h"

namespace {

constexpr LONGLONG kTicksPerMillisecond = 10'000;

}  // namespace

NTSTATUS KeWaitForEvent(PVOID object, LONG timeoutMs, LONG callerId) {
  const KIRQL irql = KeGetCurrentIrql();
  if (irql > PASSIVE_LEVEL && (timeoutMs != 0 || irql > DISPATCH_LEVEL)) {
    Core::debugPrint("KeWaitForEvent - invalid IRQ Level %d / timeout %d /ID %d", irql, timeoutMs, callerId);
    // A refusal reads like a satisfied wait, so a caller that must know checks the event state
    // itself.
    return STATUS_SUCCESS;
  }
  if (timeoutMs < 0) {
    return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
  }
  LARGE_INTEGER timeout;
  // Negative means relative time, in units of 100 ns: 5 ms becomes -50000.
  timeout.QuadPart = -(LONGLONG{timeoutMs} * kTicksPerMillisecond);
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}
