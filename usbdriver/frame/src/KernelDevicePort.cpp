// Requests to the device's port and its configuration: the port cycle and the deconfiguration.
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
// After the kernel device, whose headers declare what it uses.
#include "engine/VLDevice.h"
#include "nt/IoControl.h"
#include "nt/Irql.h"
#include "nt/KeWait.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kPoolTag = 0x6355764c;  // "LvUc"

}  // namespace

NTSTATUS VLKernelDevice::cyclePort() {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, m_pLowerDriver, nullptr, 0, nullptr, 0,
                                           TRUE, &done, &ioStatus);
  if (irp == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  Core::debugPrint("before IoCallDriver cycle port\n");
  NTSTATUS status = IoCallDriver(m_pLowerDriver, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  Core::debugPrint("IoCallDriver cycle port returned :%08X\n", static_cast<unsigned>(status));
  return status;
}

void VLKernelDevice::deconfigureDevice() {
  const bool configured = m_pcDevice != nullptr && m_pcDevice->configurationCount() > 0;
  if (m_pcDevice != nullptr) {
    m_pcDevice->onUnconfigure();
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL || (mFirmwareUpdater != 0 && !configured)) {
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
