// The port class: what an audio adapter driver calls to become one. PcInitializeAdapterDriver takes over the
// driver's dispatch and unload; PcAddAdapterDevice puts the adapter's device above the physical device, calls
// StartDevice for IRP_MN_START_DEVICE at PASSIVE_LEVEL (once the devices below started) and passes every other
// plug and play and power request down. At IRP_MN_REMOVE_DEVICE the port class lets go of the registered
// subdevices (their ports, miniports and with them the adapter's objects) before it passes the removal down.
#pragma once

#include "com/Unknown.h"
#include "ks/DirectMusic.h"
#include "ks/DmaChannel.h"
#include "ks/KsDataFormat.h"
#include "ks/KsGuids.h"
#include "ks/Miniport.h"
#include "ks/PcDescriptors.h"
#include "ks/Port.h"
#include "ks/ServiceGroup.h"
#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "nt/NtStatus.h"
#include "nt/RtlString.h"

using PCWSTR = const WCHAR*;
using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp, PRESOURCELIST ResourceList);

// At PASSIVE_LEVEL, from DriverEntry: keeps AddDevice and sets the port class's dispatch routines and DriverUnload.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPathName,
                                   PDRIVER_ADD_DEVICE AddDevice);
// At PASSIVE_LEVEL, from AddDevice: the adapter's device for PhysicalDeviceObject, allowing MaxObjects subdevices.
// DeviceExtensionSize is the adapter's own part of the extension (0 for none).
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                            PCPFNSTARTDEVICE StartDevice, ULONG MaxObjects, ULONG DeviceExtensionSize);
// A new port of ClassId (CLSID_PortTopology, CLSID_PortWaveCyclic, CLSID_PortDMus) with one reference.
NTSTATUS PcNewPort(PPORT* OutPort, REFCLSID ClassId);
// No miniports come with this port class: STATUS_NOT_SUPPORTED.
NTSTATUS PcNewMiniport(PMINIPORT* OutMiniport, REFCLSID ClassId);
// At PASSIVE_LEVEL: the port (Unknown) becomes the filter Name of the adapter's device, referenced until removal.
// STATUS_INSUFFICIENT_RESOURCES beyond MaxObjects, STATUS_INVALID_PARAMETER for a name given twice.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT DeviceObject, PCWSTR Name, PUNKNOWN Unknown);
// At PASSIVE_LEVEL: pin FromPin of subdevice FromUnknown feeds pin ToPin of ToUnknown; both registered before.
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT DeviceObject, PUNKNOWN FromUnknown, ULONG FromPin,
                                      PUNKNOWN ToUnknown, ULONG ToPin);
// A new service group with one reference; OuterUnknown must be null.
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown);
