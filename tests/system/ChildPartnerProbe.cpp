// A stand-in for a child's partner driver: a function driver that loads on a tarvusb child and passes every
// request down to it, so that a system test reaches the child through a stack the plug and play manager built.
// At REMOVE_DEVICE it detaches and deletes its device.
#include <new>

#include "nt/Ntddk.h"

namespace {

struct Extension {
  PDEVICE_OBJECT lower = nullptr;
};

Extension& extensionOf(PDEVICE_OBJECT device) {
  return *static_cast<Extension*>(device->DeviceExtension);
}

NTSTATUS passDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(extensionOf(device).lower, irp);
}

NTSTATUS dispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MinorFunction != IRP_MN_REMOVE_DEVICE) {
    return passDown(device, irp);
  }
  PDEVICE_OBJECT lower = extensionOf(device).lower;
  const NTSTATUS status = passDown(device, irp);
  IoDetachDevice(lower);
  IoDeleteDevice(device);
  return status;
}

NTSTATUS dispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(extensionOf(device).lower, irp);
}

NTSTATUS addDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physical) {
  PDEVICE_OBJECT device = nullptr;
  const NTSTATUS status =
      IoCreateDevice(driverObject, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  new (device->DeviceExtension) Extension;
  extensionOf(device).lower = IoAttachDeviceToDeviceStack(device, physical);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

VOID driverUnload(PDRIVER_OBJECT) {}

}  // namespace

extern "C" [[gnu::visibility("default")]] NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  driverObject->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
  driverObject->MajorFunction[IRP_MJ_POWER] = dispatchPower;
  driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = passDown;
  driverObject->DriverExtension->AddDevice = addDevice;
  driverObject->DriverUnload = driverUnload;
  return STATUS_SUCCESS;
}
