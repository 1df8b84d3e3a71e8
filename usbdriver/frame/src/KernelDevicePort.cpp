// The hub port of the device: its status, a reset and a cycle, each an internal device-control request to the
// lower device that is waited for without limit; the reset that configures the device again; and the
// deconfiguration.
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "nt/IoControl.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kResetSettleMs = 20;
constexpr ULONG kPoolTag = 0x6355764c;  // "LvUc"

bool isEnabledAndConnected(ULONG status) {
  constexpr ULONG kBoth = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
  return (status & kBoth) == kBoth;
}

}  // namespace

NTSTATUS VLKernelDevice::portRequest(ULONG code, PVOID argument1) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (m_pLowerDriver == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(code, m_pLowerDriver, nullptr, 0, nullptr, 0, TRUE, &done, &ioStatus);
  if (irp == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = argument1;
  NTSTATUS status = IoCallDriver(m_pLowerDriver, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  return status;
}

NTSTATUS VLKernelDevice::getPortStatus(ULONG& status) {
  status = 0;
  return portRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
}

NTSTATUS VLKernelDevice::resetPort() {
  return portRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

NTSTATUS VLKernelDevice::cyclePort() {
  Core::debugPrint("before IoCallDriver cycle port\n");
  const NTSTATUS status = portRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
  Core::debugPrint("IoCallDriver cycle port returned :%08X\n", static_cast<unsigned>(status));
  return status;
}

void VLKernelDevice::resetPortAndReconfigure() {
  ULONG portStatus = 0;
  if (NT_SUCCESS(getPortStatus(portStatus)) && isEnabledAndConnected(portStatus)) {
    resetPort();
    threadSleep(kResetSettleMs);
    getPortStatus(portStatus);
  }
  threadSleep(kResetSettleMs);
  deconfigureDevice();
  getPortStatus(portStatus);
  configureDevice(false);
}

void VLKernelDevice::deconfigureDevice() {
  const bool configured = m_pcDevice != nullptr && m_pcDevice->configurationCount() > 0;
  if (m_pcDevice != nullptr) {
    m_pcDevice->onUnconfigure();
  }
  clearMidiPipeMap();
  // A device that left the bus (surprise removal) is not sent the unconfigure either.
  if (KeGetCurrentIrql() > PASSIVE_LEVEL || (mFirmwareUpdater != 0 && !configured) || m_bSurpriseRemovalCalled != 0) {
    return;
  }
  constexpr USHORT kLength = sizeof(_URB_SELECT_CONFIGURATION);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kPoolTag));
  if (urb == nullptr) {
    return;
  }
  UsbBuildSelectConfigurationRequest(urb, kLength, nullptr);
  const NTSTATUS status = usbCallSync(urb, m_pLowerDriver);
  if (!NT_SUCCESS(status)) {
    Core::debugPrint("%s unconfigure returned %08X\n", "VLKernelDevice::deconfigureDevice",
                     static_cast<unsigned>(status));
  }
  ExFreePoolWithTag(urb, kPoolTag);
}
