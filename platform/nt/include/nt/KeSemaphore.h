// Kernel semaphores: signalled while the count is above zero; each satisfied wait takes one. A KSEMAPHORE lives in
// caller storage and needs no clean-up.
#pragma once

#include "nt/KeTypes.h"

struct KSEMAPHORE {
  alignas(8) UCHAR Opaque[32];
};
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;

// Any IRQL. Bug check DRIVER_VERIFIER_DETECTED_VIOLATION unless 0 <= Count <= Limit and Limit > 0.
VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);

// At IRQL <= DISPATCH_LEVEL: adds Adjustment to the count and returns the count before. A count that would pass
// the limit (or a negative Adjustment) raises STATUS_SEMAPHORE_LIMIT_EXCEEDED; no handler catches it here, so it is
// bug check KMODE_EXCEPTION_NOT_HANDLED. Increment and Wait have no effect.
LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
