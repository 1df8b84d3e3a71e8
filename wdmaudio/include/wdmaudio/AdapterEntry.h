// tarvwdm's entry points: DriverEntry (its one export), the unload hook, AddDevice and StartDevice for the port
// class, and the lookup of the physical device below the adapter's device.
#pragma once

#include "ks/PortClass.h"

extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                               PUNICODE_STRING registryPath);
VOID DriverUnloadHook(PDRIVER_OBJECT driverObject);
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);
NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);
// At PASSIVE_LEVEL: the device below fdo's stack that answers TargetDeviceRelation, referenced; null on failure.
PDEVICE_OBJECT KeGetPdoFromFdo(PDEVICE_OBJECT fdo);
