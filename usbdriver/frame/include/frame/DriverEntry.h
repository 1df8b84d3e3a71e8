// tarvusb's driver entry, the only name the library exports, and the routines it installs for the system.
#pragma once

#include "nt/DeviceObject.h"

// Sets up the core library, the dispatch table, the codec table and the registry; always STATUS_SUCCESS.
extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                               PUNICODE_STRING registryPath);

// Creates the function device over physicalDevice with its running main thread; STATUS_UNSUCCESSFUL when the
// main thread cannot be started or does not reach its loop within 100 waits of 100 ms.
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice);
void DriverUnload(PDRIVER_OBJECT driverObject);
