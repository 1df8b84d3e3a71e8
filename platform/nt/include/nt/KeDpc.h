// Deferred procedure calls. Queued DPCs run one at a time, oldest first, on the machine's DPC thread (a machine
// thread of the System process) at DISPATCH_LEVEL, each in the driver scope of the driver that initialised it. A
// DPC routine that returns with a spin lock held or at another IRQL is a bug check.
#pragma once

#include "nt/KeTypes.h"

struct KDPC;
using PKDPC = KDPC*;
using PRKDPC = KDPC*;

using PKDEFERRED_ROUTINE = VOID (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2);

// Caller storage that KeInitializeDpc sets up; the fields after DeferredContext belong to the kernel.
struct KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  KDPC* QueueNext;
  ULONG Driver;
  BOOLEAN Inserted;
};

// Any IRQL. Initialising a DPC that is queued is bug check TIMER_OR_DPC_INVALID.
VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);

// Queues the DPC with the two arguments for its routine; FALSE, and nothing changes, when it is queued already.
// Any IRQL. The routine may queue its own DPC again.
BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
// Takes the DPC off the queue; FALSE when it was not queued (it may be running).
BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc);
// At PASSIVE_LEVEL: returns once every DPC queued before the call has run and the queue is empty.
VOID KeFlushQueuedDpcs();
