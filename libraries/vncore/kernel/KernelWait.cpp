/*
 * Translates kernel wait statuses into Core::Result and wraps dispatcher objects with null checks.
 * Waits made through wait are alertable, so they can end as Alerted or UserApc before the object
 * is signalled.
 */
#include "vncore/KernelWait.h"

#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "vncore/Semaphore.h"

namespace Core {
namespace {

constexpr LONGLONG ticksPerMs = 10'000;

}  // namespace

Result waitResult(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return Result::Success;
    case STATUS_ABANDONED:
      return Result::Abandoned;
    case STATUS_ALERTED:
      return Result::Alerted;
    case STATUS_USER_APC:
      return Result::UserApc;
    case STATUS_TIMEOUT:
      return Result::Timeout;
    default:
      return Result::Failure;
  }
}

Result wait(PVOID object, LONG ms) {
  if (object == nullptr) {
    return Result::BadArgument;
  }
  LARGE_INTEGER timeout;
  // A negative value is relative, in 100 ns units: 5 ms gives -50000. Zero polls without blocking,
  // and for a negative ms the value goes unused, as a null pointer is passed.
  timeout.QuadPart = -static_cast<LONGLONG>(ms) * ticksPerMs;
  return waitResult(KeWaitForSingleObject(object, Executive, KernelMode, TRUE, ms >= 0 ? &timeout : nullptr));
}

Result semaphoreInit(PKSEMAPHORE semaphore, LONG count) {
  if (semaphore == nullptr || count < 0) {
    return Result::BadArgument;
  }
  KeInitializeSemaphore(semaphore, count, SemaphoreMaximum);
  return Result::Success;
}

Result semaphoreRelease(PKSEMAPHORE semaphore, KPRIORITY increment, BOOLEAN waitNext) {
  if (semaphore == nullptr) {
    return Result::BadArgument;
  }
  // Raises an exception instead of returning when the count would exceed SemaphoreMaximum.
  KeReleaseSemaphore(semaphore, increment, 1, waitNext);
  return Result::Success;
}

Result eventSet(PKEVENT event) {
  if (event == nullptr) {
    return Result::BadArgument;
  }
  KeSetEvent(event, 0, FALSE);
  return Result::Success;
}

LONG atomicExchange(volatile LONG* word, LONG value) {
  LONG old = *word;
  LONG seen;
  // The exchange succeeds only if the word still holds old; otherwise the value seen becomes the
  // next guess. The result is therefore exactly the value that was replaced.
  while ((seen = InterlockedCompareExchange(word, value, old)) != old) {
    old = seen;
  }
  return old;
}

}  // namespace Core
