// Kernel builds: waits on dispatcher objects with the library's result codes, and the semaphore and event helpers.
#pragma once

#include "nt/KeEvent.h"
#include "nt/KeSemaphore.h"
#include "nt/NtStatus.h"
#include "platform/WinTypes.h"
#include "vncore/Result.h"

namespace Core {

// The library's code for a kernel wait status: STATUS_SUCCESS Success, STATUS_ABANDONED Abandoned, STATUS_ALERTED
// Alerted, STATUS_USER_APC UserApc, STATUS_TIMEOUT Timeout, anything else Failure.
Result waitResult(NTSTATUS status);

// An alertable kernel-mode wait for one dispatcher object: ms of 0 or more is a relative time-out, a negative ms
// waits without limit. BadArgument for a null object. A non-zero time-out needs IRQL <= APC_LEVEL.
Result wait(PVOID object, LONG ms);

// Limit 0x7FFFFFFF. BadArgument for a null semaphore or a negative count.
Result semaphoreInit(PKSEMAPHORE semaphore, LONG count);
// Adds one count. BadArgument for a null semaphore.
Result semaphoreRelease(PKSEMAPHORE semaphore, KPRIORITY increment, BOOLEAN waitNext);
// Signals a waiter's event without increment or wait. BadArgument for a null event.
Result eventSet(PKEVENT event);

// Stores value and returns the old word, by a compare-exchange loop.
LONG atomicExchange(volatile LONG* word, LONG value);

}  // namespace Core
