// Executive spin locks. The lock word holds its owner, so recursion and a release by another thread are
// caught; each thread counts the spin locks it holds, for the wait rules.
#pragma once

#include "nt/Irql.h"
#include "platform/WinTypes.h"

using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

// Marks the lock free. Acquiring a lock that was never initialised is bug check DRIVER_VERIFIER_DETECTED_VIOLATION,
// and so are taking two locks in both orders (spin locks and kernel mutexes), releasing with KeReleaseSpinLock to
// another IRQL than the one KeAcquireSpinLock stored, a lock in paged pool, and a spin longer than a bound.
void KeInitializeSpinLock(PKSPIN_LOCK spinLock);

// At IRQL <= DISPATCH_LEVEL: raises to DISPATCH_LEVEL, stores the previous level in *oldIrql, then spins until
// the lock is free. Acquiring a lock the thread already holds is a bug check (SPIN_LOCK_ALREADY_OWNED).
void KeAcquireSpinLock(PKSPIN_LOCK spinLock, PKIRQL oldIrql);

// Releases a lock the thread holds (else SPIN_LOCK_NOT_OWNED) and lowers the IRQL to newIrql.
void KeReleaseSpinLock(PKSPIN_LOCK spinLock, KIRQL newIrql);

// The same at DISPATCH_LEVEL, leaving the IRQL as it is; below DISPATCH_LEVEL it is a bug check.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK spinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK spinLock);
