// A wait on a dispatcher object with a time-out in milliseconds, checked against the interrupt level.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

// Waits on a dispatcher object for timeoutMs milliseconds (negative: without limit; 0: only tests the object).
// Returns the wait's status: STATUS_SUCCESS when signalled, STATUS_TIMEOUT. Above PASSIVE_LEVEL only a zero
// time-out up to DISPATCH_LEVEL is allowed; any other wait is refused with a log line naming callerId and
// answers STATUS_SUCCESS as well, so a caller that must know tests the object itself.
NTSTATUS KeWaitForEvent(PVOID object, LONG timeoutMs, LONG callerId);
