// Kernel events: notification events stay signalled until cleared, synchronization events are cleared by the one
// wait they satisfy. A KEVENT lives in caller storage and needs no clean-up; a PKEVENT may also be an event that
// ObReferenceObjectByHandle gave out (one a user-mode process created).
#pragma once

#include "nt/KeTypes.h"

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };

// Event rights.
inline constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;

struct KEVENT {
  alignas(8) UCHAR Opaque[32];
};
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

// Any IRQL. The event must not be initialised again while threads wait on it.
VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);

// The following at IRQL <= DISPATCH_LEVEL; at DISPATCH_LEVEL the event may not lie in paged pool. Increment is
// accepted and has no effect on this machine.
// Signals the event; returns the previous state (1 signalled, 0 not). With Wait = TRUE the caller must run at
// APC_LEVEL or below (else bug check IRQL_NOT_LESS_OR_EQUAL) and its next kernel call must be a wait at the same
// IRQL, else bug check DRIVER_VERIFIER_DETECTED_VIOLATION.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
// Clears the event; returns the previous state.
LONG KeResetEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
