// The dispatch routines of tarvusb's device objects: the function device and its audio and MIDI children. Each
// request is handled to the end in the sending thread, under the device dispatch lock, at PASSIVE_LEVEL.
#pragma once

#include "nt/DeviceObject.h"
#include "nt/Irp.h"

// Lock at entry; they complete the request themselves.
NTSTATUS Dispatch_Create(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_Close(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_Cleanup(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_IOCTL(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_SysControl(PDEVICE_OBJECT deviceObject, PIRP irp);
// Lock in the action; the handler completes or passes the request on, and a post-action runs after the unlock.
NTSTATUS Dispatch_InternalDeviceControl(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_ProcessPnPIrp(PDEVICE_OBJECT deviceObject, PIRP irp);
NTSTATUS Dispatch_ProcessPowerIrp(PDEVICE_OBJECT deviceObject, PIRP irp);
