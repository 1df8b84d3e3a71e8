// Internal: the extension of a hub port's physical device object, for one device arrival, with the dispatch of
// the requests that reach it and the USBDI bus interface it hands out (its BusContext is the extension).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "nt/DeviceObject.h"
#include "nt/Irp.h"
#include "usb/UsbBusInterface.h"
#include "usb/UsbPort.h"

namespace usb::detail {

class HubPdo {
 public:
  HubPdo(UsbPort& port, std::shared_ptr<UsbDevice> device, std::u16string instanceId);

  static HubPdo& of(PDEVICE_OBJECT physicalDevice) { return *static_cast<HubPdo*>(physicalDevice->DeviceExtension); }

  const std::shared_ptr<UsbDevice>& device() const { return mDevice; }
  LONG references() const { return mReferences.load(); }

  // Dispatch routines of the hub driver.
  static NTSTATUS dispatchInternalDeviceControl(PDEVICE_OBJECT physicalDevice, PIRP irp);
  static NTSTATUS dispatchPnp(PDEVICE_OBJECT physicalDevice, PIRP irp);
  static NTSTATUS dispatchPower(PDEVICE_OBJECT physicalDevice, PIRP irp);

 private:
  bool isOnPort() const { return mPort.device() == mDevice; }
  NTSTATUS submitUrb(PIRP irp, PURB urb);
  NTSTATUS portStatus(ULONG* status) const;
  NTSTATUS resetPort();
  NTSTATUS cyclePort();
  NTSTATUS queryInterface(const IO_STACK_LOCATION& location);
  // IRP_MN_QUERY_ID: the ids in paged pool, one string or a multi-string, in Information.
  NTSTATUS queryId(BUS_QUERY_ID_TYPE type, ULONG_PTR* information) const;

  static BOOLEAN onUrbPending(PVOID context, PURB urb);
  static VOID onUrbCompleted(PVOID context, PURB urb, NTSTATUS status);
  static VOID cancelUrb(PDEVICE_OBJECT physicalDevice, PIRP irp);

  static VOID interfaceReference(PVOID busContext);
  static VOID interfaceDereference(PVOID busContext);
  static VOID getUsbdiVersion(PVOID busContext, PUSBD_VERSION_INFORMATION versionInformation, ULONG* hcdCapabilities);
  static NTSTATUS queryBusTime(PVOID busContext, ULONG* currentUsbFrame);
  static BOOLEAN isDeviceHighSpeed(PVOID busContext);

  UsbPort& mPort;
  const std::shared_ptr<UsbDevice> mDevice;
  const std::u16string mInstanceId;
  std::atomic<LONG> mReferences{0};
};

}  // namespace usb::detail
