// Internal: the rules over the locks a thread holds, spin locks and kernel mutexes alike: a lock-order graph that
// stops an inversion the first time both orders are seen, the IRQL each spin lock was acquired from, and who holds
// a lock, so that a spin that lasts too long can name both owners.
#pragma once

#include <chrono>

#include "nt/DriverContext.h"
#include "nt/Irql.h"

namespace nt::detail {

// The lock word of a free spin lock (KeInitializeSpinLock); any other value but an owner's token is a lock never
// initialised.
inline constexpr ULONG_PTR kSpinLockFree = 0x4B53504D;

// The thread is about to take lock while holding its other locks: records the order, bug check
// DRIVER_VERIFIER_DETECTED_VIOLATION when the opposite order was seen before (naming both locks and the driver).
void verifyLockOrder(const void* lock, const char* service, const void* caller);
// The thread took lock, coming from oldIrql (for a spin lock), at caller.
void noteLockTaken(const void* lock, KIRQL oldIrql, const void* caller);
// The thread released lock; the IRQL it returned to when lowering (spin locks; null when it does not lower).
// Returning to another IRQL than the one the lock was acquired from is a bug check.
void noteLockReleased(const void* lock, const KIRQL* newIrql, const char* service, const void* caller);
// The lock was initialised again: its place in the order graph is forgotten (its memory may hold a new lock).
void forgetLock(const void* lock);

// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION for a spin that lasted longer than
// the bound, naming the spinning thread's driver and caller and the holder's.
[[noreturn]] void spinTooLong(const void* lock, const char* service, const void* caller);

// How long a spin may last before it is a bug check (real time); tests shorten it.
std::chrono::milliseconds spinBound();
void setSpinBound(std::chrono::milliseconds bound);

}  // namespace nt::detail
