// Kernel timers on the machine clock. A timer is a dispatcher object: setting it clears it, and at its due time it
// is signalled (a notification timer stays signalled, a synchronization timer is cleared by the one wait it
// satisfies) and its DPC, if any, is queued with the system time of the expiry as its two arguments (low and high
// part). A periodic timer is due again every period after. A KTIMER lives in caller storage and needs no clean-up,
// but it must not be freed or initialised again while it is set: freeing pool that holds a set timer, or
// initialising a set timer, is bug check TIMER_OR_DPC_INVALID.
#pragma once

#include "nt/KeDpc.h"
#include "nt/KeTypes.h"

enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };

struct KTIMER {
  alignas(8) UCHAR Opaque[88];
};
using PKTIMER = KTIMER*;

// Any IRQL: a notification timer (KeInitializeTimer) or one of the type given, not set and not signalled.
VOID KeInitializeTimer(PKTIMER Timer);
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);

// At IRQL <= DISPATCH_LEVEL: sets the timer due at DueTime (negative: relative, in 100 ns units; positive: absolute
// system time; a time already passed expires at once), then every Period milliseconds when Period > 0, queueing Dpc
// (may be null) at each expiry. A set timer is moved. Returns TRUE when the timer was set before.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// At IRQL <= DISPATCH_LEVEL: stops the timer; TRUE when it was set. Its state and a DPC already queued stay.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);
