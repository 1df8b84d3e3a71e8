// Cancelling IRPs. A driver that keeps an IRP pending sets a cancel routine; IoCancelIrp calls it with the cancel
// spin lock held, in the scope of the driver that set it. Without a cancel routine the cancel is refused: only
// Irp->Cancel is set, for the holder to see.
#pragma once

#include "nt/Irp.h"
#include "nt/Irql.h"
#include "platform/WinTypes.h"

// Any IRQL <= DISPATCH_LEVEL. Atomically replaces the IRP's cancel routine; returns the one it had.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);

// At IRQL <= DISPATCH_LEVEL: sets Irp->Cancel and, when the IRP has a cancel routine, takes it away and calls it
// at DISPATCH_LEVEL with the cancel spin lock held and Irp->CancelIrql the level to release it with. TRUE when a
// cancel routine was called, FALSE when the cancel is refused.
BOOLEAN IoCancelIrp(PIRP Irp);

// The one cancel spin lock of the machine.
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
