// The hub port of the device: its status, a reset and a cycle, each an internal device-control request to the
// lower device that is waited for without limit.
#include "frame/VLKernelDevice.h"
#include "nt/IoControl.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "usb/UsbIoctl.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kResetSettleMs = 20;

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
  getPortStatus(portStatus);
}
