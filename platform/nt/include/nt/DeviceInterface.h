// Device interfaces: how user mode finds and opens a device. A driver registers an interface class on the physical
// device object of its stack and enables it; user mode then opens "\\?\" plus the interface path without its "\??\",
// optionally followed by an open name, and the I/O manager sends the create to the top of that device's stack with
// the open name in FILE_OBJECT::FileName. Interface paths match without regard to case; the open name keeps its case.
#pragma once

#include "nt/Guid.h"
#include "nt/NtStatus.h"
#include "nt/RtlString.h"
#include "platform/WinTypes.h"

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// At PASSIVE_LEVEL. Registers the interface class on PhysicalDeviceObject (disabled until IoSetDeviceInterfaceState)
// and stores its path, "\??\" + the device instance path with '#' for '\' + "#" + the class in braces, in a new
// paged-pool buffer of SymbolicLinkName that the caller frees with RtlFreeUnicodeString. Registering again gives the
// same path. STATUS_INVALID_DEVICE_REQUEST for a device without instance path (not a physical device object);
// ReferenceString must be null or empty (STATUS_NOT_SUPPORTED otherwise); STATUS_INSUFFICIENT_RESOURCES when pool
// runs out.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);

// At PASSIVE_LEVEL. Enables or disables the interface of that path: only enabled interfaces can be opened; files
// already open stay open. Setting the state it has is STATUS_SUCCESS; an unknown path STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
