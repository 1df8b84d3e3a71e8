/*
 * Creates the driver object behind the hub ports' device objects and routes its internal control,
 * PnP and power requests to HubPdo.
 */
#include "HubDriver.h"

#include "HubPdo.h"
#include "nt/DriverLoader.h"

namespace usb::detail {

namespace {

NTSTATUS hubDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
  driverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = HubPdo::dispatchInternalDeviceControl;
  driverObject->MajorFunction[IRP_MJ_PNP] = HubPdo::dispatchPnp;
  driverObject->MajorFunction[IRP_MJ_POWER] = HubPdo::dispatchPower;
  return STATUS_SUCCESS;
}

}  // namespace

PDRIVER_OBJECT hubDriverObject() {
  // The static initializer runs once even if first callers race; the object is never deleted.
  static nt::LoadedDriver* const driver = new nt::LoadedDriver("usbhub", hubDriverEntry);
  return driver->driverObject();
}

}  // namespace usb::detail
