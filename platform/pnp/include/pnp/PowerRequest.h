// The power manager's service for a device's power policy owner: a device power request sent to the top of the
// stack of a physical device object.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/Power.h"

using PREQUEST_POWER_COMPLETE = VOID (*)(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                         PVOID Context, PIO_STATUS_BLOCK IoStatus);

// At IRQL <= DISPATCH_LEVEL. Queues an IRP_MJ_POWER request of MinorFunction (IRP_MN_SET_POWER or
// IRP_MN_QUERY_POWER, device power state PowerState) for the stack of DeviceObject (a physical device object);
// the machine's power thread sends it at PASSIVE_LEVEL and calls CompletionFunction (may be null) at
// PASSIVE_LEVEL once it is done. Irp (may be null) is left null: the IRP belongs to the power manager.
// STATUS_PENDING when queued; STATUS_INVALID_PARAMETER_2 for another minor function or a system state;
// STATUS_INVALID_DEVICE_STATE when the machine has no plug and play manager running.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp);
