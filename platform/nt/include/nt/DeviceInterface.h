// Device interfaces: how user mode finds and opens a device. A driver registers an interface class on the physical
// device object of its stack and enables it; user mode then opens "\\?\" plus the interface path without its "\??\",
// optionally followed by an open name, and the I/O manager sends the create to the top of that device's stack with
// the open name in FILE_OBJECT::FileName. Interface paths match without regard to case; the open name keeps its case.
#pragma once

#include "nt/Guid.h"
#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "nt/RtlString.h"
#include "platform/WinTypes.h"

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

// At PASSIVE_LEVEL. Registers the interface class on PhysicalDeviceObject (disabled until IoSetDeviceInterfaceState)
// and stores its path, "\??\" + the device instance path with '#' for '\' + "#" + the class in braces, then "\" and
// the reference string when one is given, in a new paged-pool buffer of SymbolicLinkName that the caller frees with
// RtlFreeUnicodeString. One device registers a class once per reference string; registering again gives the same
// path. Opening a path with a reference string hands the driver "\" + the reference string (and what follows) as
// the open name. STATUS_INVALID_DEVICE_REQUEST for a device without instance path (not a physical device object);
// STATUS_INVALID_PARAMETER for a reference string with '\' or '/' or longer than 255 characters;
// STATUS_INSUFFICIENT_RESOURCES when pool runs out.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);

// At PASSIVE_LEVEL. Enables or disables the interface of that path: only enabled interfaces can be opened; files
// already open stay open. Setting the state it has is STATUS_SUCCESS; an unknown path STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

inline constexpr ULONG DEVICE_INTERFACE_INCLUDE_NONACTIVE = 0x00000001;

// At PASSIVE_LEVEL. The paths of the interfaces of that class, of PhysicalDeviceObject only when it is given, the
// enabled ones only unless Flags has DEVICE_INTERFACE_INCLUDE_NONACTIVE: each path with its terminating null, then
// one more null, in a new paged-pool buffer at *SymbolicLinkList that the caller frees with ExFreePool (an empty
// list is the one null). STATUS_INVALID_PARAMETER without class or list; STATUS_INSUFFICIENT_RESOURCES when pool
// runs out.
NTSTATUS IoGetDeviceInterfaces(const GUID* InterfaceClassGuid, PDEVICE_OBJECT PhysicalDeviceObject, ULONG Flags,
                               PWSTR* SymbolicLinkList);

// At PASSIVE_LEVEL. Opens the registry key of the interface of that path, for values of the interface's own
// ("FriendlyName" and the like), created when it is not there yet: below
// "\Registry\Machine\System\CurrentControlSet\Control\DeviceClasses\{class}", the key of the path without its
// reference string ("##?#" for its "\??\"), then "#" + the reference string, then "Device Parameters".
// *DeviceInterfaceKey is a kernel handle that the caller closes with ZwClose. STATUS_OBJECT_NAME_NOT_FOUND for a path
// not registered.
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING SymbolicLinkName, ACCESS_MASK DesiredAccess,
                                          PHANDLE DeviceInterfaceKey);
