/*
 * Answers the requests that reach a USB device's physical device object. URBs go to
 * UsbDevice::submit with the IRP as callback context, and are completed either at once or later by
 * onUrbCompleted; port requests go to the UsbPort while the device is on it. The bus interface
 * hands out static functions that find their HubPdo through BusContext. onUrbPending, cancelUrb
 * and onUrbCompleted share the IRP's cancel routine, and the order of their steps decides who may
 * still touch the IRP.
 */
#include "HubPdo.h"

#include <algorithm>
#include <utility>

#include "UsbDeviceIds.h"

#include "nt/IrpCancel.h"
#include "nt/KernelRules.h"
#include "nt/Pool.h"
#include "usb/HostController.h"
#include "usb/UsbIoctl.h"

namespace usb::detail {

namespace {

// The USBDI version that GetUSBDIVersion reports, and the USB version of the bus.
inline constexpr ULONG kUsbdiVersion = 0x00000600;
inline constexpr ULONG kUsbVersion = 0x00000200;
// The first letter sits in the lowest byte, so the tag reads "Ubid" in little-endian memory.
inline constexpr ULONG kIdTag = 'U' | 'b' << 8 | 'i' << 16 | 'd' << 24;

// Returns the parameter rather than the IRP's field, since the IRP may be freed once it is
// completed.
NTSTATUS complete(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

HubPdo& contextOf(PVOID busContext) {
  return *static_cast<HubPdo*>(busContext);
}

}  // namespace

HubPdo::HubPdo(UsbPort& port, std::shared_ptr<UsbDevice> device, std::u16string instanceId)
    : mPort(port), mDevice(std::move(device)), mInstanceId(std::move(instanceId)) {}

NTSTATUS HubPdo::dispatchInternalDeviceControl(PDEVICE_OBJECT physicalDevice, PIRP irp) {
  HubPdo& self = of(physicalDevice);
  const IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  switch (location.Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      // The one case that may leave the IRP pending; submitUrb does its own completing.
      return self.submitUrb(irp, static_cast<PURB>(location.Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
      return complete(irp, self.portStatus(static_cast<ULONG*>(location.Parameters.Others.Argument1)));
    case IOCTL_INTERNAL_USB_RESET_PORT:
      return complete(irp, self.resetPort());
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
      return complete(irp, self.cyclePort());
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS HubPdo::dispatchPnp(PDEVICE_OBJECT physicalDevice, PIRP irp) {
  const IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
  switch (location.MinorFunction) {
    case IRP_MN_QUERY_INTERFACE:
      return complete(irp, of(physicalDevice).queryInterface(location));
    case IRP_MN_QUERY_ID: {
      ULONG_PTR information = 0;
      const NTSTATUS status = of(physicalDevice).queryId(location.Parameters.QueryId.IdType, &information);
      if (NT_SUCCESS(status)) {
        irp->IoStatus.Information = information;
      }
      // When queryId fails, the IRP keeps the status it arrived with, and Information is left
      // alone.
      return complete(irp, NT_SUCCESS(status) ? status : irp->IoStatus.Status);
    }
    case IRP_MN_QUERY_CAPABILITIES:
      location.Parameters.DeviceCapabilities.Capabilities->Removable = TRUE;
      return complete(irp, STATUS_SUCCESS);
    case IRP_MN_START_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      // Starting the device clears the mark, while removal and surprise removal set it.
      of(physicalDevice).device()->setRemovalReported(location.MinorFunction != IRP_MN_START_DEVICE);
      return complete(irp, STATUS_SUCCESS);
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      return complete(irp, STATUS_SUCCESS);
    default:
      // A bus driver completes a minor function it does not handle with the status unchanged.
      return complete(irp, irp->IoStatus.Status);
  }
}

NTSTATUS HubPdo::dispatchPower(PDEVICE_OBJECT, PIRP irp) {
  const IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
  // Has to come before the completion, after which the IRP and its stack location are no longer
  // ours.
  PoStartNextPowerIrp(irp);
  const bool answered = location.MinorFunction == IRP_MN_SET_POWER || location.MinorFunction == IRP_MN_QUERY_POWER;
  return complete(irp, answered ? STATUS_SUCCESS : irp->IoStatus.Status);
}

NTSTATUS HubPdo::submitUrb(PIRP irp, PURB urb) {
  if (urb == nullptr) {
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  const NTSTATUS status = mDevice->submit(urb, {onUrbCompleted, irp, onUrbPending});
  // Once submit has returned STATUS_PENDING the IRP belongs to onUrbCompleted and must not be
  // touched here. Other results are completed here.
  return status == STATUS_PENDING ? STATUS_PENDING : complete(irp, status);
}

// A device off its port still gets success, with status 0, whereas reset and cycle fail with
// STATUS_DEVICE_NOT_CONNECTED.
NTSTATUS HubPdo::portStatus(ULONG* status) const {
  if (status == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *status = isOnPort() ? mPort.status() : 0;
  return STATUS_SUCCESS;
}

NTSTATUS HubPdo::resetPort() {
  // Checked before isOnPort, so a call at a raised IRQL is noticed whether or not the device is
  // still there.
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IOCTL_INTERNAL_USB_RESET_PORT", __builtin_return_address(0));
  return isOnPort() ? mPort.reset() : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS HubPdo::cyclePort() {
  nt::requireIrqlAtMost(PASSIVE_LEVEL, "IOCTL_INTERNAL_USB_CYCLE_PORT", __builtin_return_address(0));
  return isOnPort() ? mPort.cycle() : STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS HubPdo::queryInterface(const IO_STACK_LOCATION& location) {
  const auto& query = location.Parameters.QueryInterface;
  if (query.InterfaceType == nullptr || !IsEqualGUID(*query.InterfaceType, USB_BUS_INTERFACE_USBDI_GUID)) {
    return STATUS_NOT_SUPPORTED;
  }
  // The version has to match exactly, but the size may be larger than that version's structure.
  const bool version0 = query.Version == USB_BUSIF_USBDI_VERSION_0 && query.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V0);
  const bool version1 = query.Version == USB_BUSIF_USBDI_VERSION_1 && query.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1);
  if (query.Interface == nullptr || !(version0 || version1)) {
    return STATUS_NOT_SUPPORTED;
  }
  // Version 0 is the leading part of version 1, so one pointer serves both. IsDeviceHighSpeed lies
  // past the end of version 0 and may be written for version 1 only.
  auto& answer = *reinterpret_cast<USB_BUS_INTERFACE_USBDI_V1*>(query.Interface);
  answer.Size = static_cast<USHORT>(version1 ? sizeof(USB_BUS_INTERFACE_USBDI_V1) : sizeof(USB_BUS_INTERFACE_USBDI_V0));
  answer.Version = query.Version;
  answer.BusContext = this;
  answer.InterfaceReference = interfaceReference;
  answer.InterfaceDereference = interfaceDereference;
  answer.GetUSBDIVersion = getUsbdiVersion;
  answer.QueryBusTime = queryBusTime;
  answer.SubmitIsoOutUrb = nullptr;
  answer.QueryBusInformation = nullptr;
  if (version1) {
    answer.IsDeviceHighSpeed = isDeviceHighSpeed;
  }
  // The interface is handed out with one reference taken, which the receiver gives back through
  // InterfaceDereference.
  interfaceReference(this);
  return STATUS_SUCCESS;
}

NTSTATUS HubPdo::queryId(BUS_QUERY_ID_TYPE type, ULONG_PTR* information) const {
  const hardware::DeviceDescriptors& descriptors = mDevice->model().descriptors();
  std::vector<std::u16string> ids;
  switch (type) {
    case BusQueryDeviceID:
      ids = {deviceIdOf(descriptors)};
      break;
    case BusQueryHardwareIDs:
      ids = hardwareIdsOf(descriptors);
      break;
    case BusQueryCompatibleIDs:
      ids = compatibleIdsOf(descriptors);
      break;
    case BusQueryInstanceID:
      ids = {mInstanceId};
      break;
    default:
      return STATUS_NOT_SUPPORTED;
  }
  std::u16string text;
  for (const std::u16string& id : ids) {
    text += id;
    text += u'\0';
  }
  const bool multiString = type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs;
  // A list ends with an extra null: "A" and "BC" become A, 0, B, C, 0, 0, six characters or 12
  // bytes. A single ID has just its own terminator.
  if (multiString) {
    text += u'\0';
  }
  // The buffer passes to the sender of the query through Information, so it is not freed here.
  // Paged pool requires an IRQL below DISPATCH_LEVEL.
  auto* answer = static_cast<char16_t*>(ExAllocatePoolWithTag(PagedPool, text.size() * sizeof(char16_t), kIdTag));
  if (answer == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  std::copy(text.begin(), text.end(), answer);
  *information = reinterpret_cast<ULONG_PTR>(answer);
  return STATUS_SUCCESS;
}

BOOLEAN HubPdo::onUrbPending(PVOID context, PURB) {
  const auto irp = static_cast<PIRP>(context);
  IoMarkIrpPending(irp);
  // Set before Cancel is read: IoCancelIrp sets the flag first and then takes the routine, so with
  // the reverse order a cancel in between would be missed.
  IoSetCancelRoutine(irp, cancelUrb);
  const bool cancelled = irp->Cancel != FALSE;
  // Getting the routine back means cancelUrb will not run, and FALSE reports the cancellation to
  // the caller. Null means IoCancelIrp already took the routine, so cancelUrb handles it and the
  // URB may pend.
  return cancelled && IoSetCancelRoutine(irp, nullptr) != nullptr ? FALSE : TRUE;
}

VOID HubPdo::onUrbCompleted(PVOID context, PURB, NTSTATUS status) {
  const auto irp = static_cast<PIRP>(context);
  KIRQL irql;
  // cancelUrb runs with this lock held, so acquiring it waits for a running cancelUrb to finish
  // with the IRP, and clearing the routine keeps a new one from starting. Completing without this
  // could free the IRP under cancelUrb. The lock is not recursive, so UsbDevice::cancel must not
  // call this function on its own thread.
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  complete(irp, status);
}

VOID HubPdo::cancelUrb(PDEVICE_OBJECT physicalDevice, PIRP irp) {
  const auto urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
  of(physicalDevice).mDevice->cancel(urb);
  // Released last, because onUrbCompleted may complete the IRP as soon as the lock is free.
  IoReleaseCancelSpinLock(irp->CancelIrql);
}

VOID HubPdo::interfaceReference(PVOID busContext) {
  contextOf(busContext).mReferences.fetch_add(1);
}

VOID HubPdo::interfaceDereference(PVOID busContext) {
  contextOf(busContext).mReferences.fetch_sub(1);
}

VOID HubPdo::getUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION versionInformation, ULONG* hcdCapabilities) {
  if (versionInformation != nullptr) {
    versionInformation->USBDI_Version = kUsbdiVersion;
    versionInformation->Supported_USB_Version = kUsbVersion;
  }
  if (hcdCapabilities != nullptr) {
    *hcdCapabilities = 0;
  }
}

NTSTATUS HubPdo::queryBusTime(PVOID busContext, ULONG* currentUsbFrame) {
  if (currentUsbFrame == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  *currentUsbFrame = contextOf(busContext).mDevice->controller().currentFrame();
  return STATUS_SUCCESS;
}

BOOLEAN HubPdo::isDeviceHighSpeed(PVOID busContext) {
  return contextOf(busContext).mDevice->isHighSpeed() ? TRUE : FALSE;
}

}  // namespace usb::detail
