/*
 * Sends a USB request block to the lower driver and blocks until it completes, and reads the
 * device descriptor on top of that. The request, its event and its status block belong to the
 * waiting call, so usbCallSync returns only once the lower driver has finished with them. Callers
 * must be at PASSIVE_LEVEL.
 */
#include "frame/UsbCallSync.h"

#include <algorithm>

#include "nt/IoControl.h"
#include "nt/IrpCancel.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"

namespace {

constexpr ULONG kPoolTag = 0x6255764c;  // "LvUb"
constexpr LONG kPendingWaitMs = 1000;

// A negative timeout is relative and counts units of 100 ns: 1000 ms becomes -10000000.
NTSTATUS waitMs(KEVENT& event, LONG ms) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
}

}  // namespace

NTSTATUS usbCallSync(PURB urb, PDEVICE_OBJECT lowerDevice) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  if (urb == nullptr || lowerDevice == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lowerDevice, nullptr, 0, nullptr, 0, TRUE,
                                           &done, &ioStatus);
  if (irp == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  const NTSTATUS status = IoCallDriver(lowerDevice, irp);
  if (status != STATUS_PENDING) {
    return status;
  }
  // A pending request is judged by its completion, as one that completed at once.
  if (waitMs(done, kPendingWaitMs) != STATUS_SUCCESS && waitMs(done, kPendingWaitMs) != STATUS_SUCCESS) {
    // Reached after two waits of 1000 ms each. The wait after the cancel has no limit because done
    // and ioStatus are on this stack, and completion still writes to them.
    IoCancelIrp(irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return ioStatus.Status;
}

NTSTATUS readDeviceDescriptor(PDEVICE_OBJECT lowerDevice, DeviceDescriptorRecord& destination) {
  struct Request {
    URB urb;
    UCHAR descriptor[DeviceDescriptorRecord::kDescriptorLength];
  };
  auto* request = static_cast<Request*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Request), kPoolTag));
  if (request == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UsbBuildGetDescriptorRequest(&request->urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                               DeviceDescriptorRecord::kDeviceDescriptorType, 0, 0, request->descriptor, nullptr,
                               sizeof(request->descriptor), nullptr);
  NTSTATUS status = usbCallSync(&request->urb, lowerDevice);
  // The IRP can succeed while the URB reports a USB error, so both must be good.
  if (NT_SUCCESS(status) && !USBD_SUCCESS(request->urb.UrbHeader.Status)) {
    status = STATUS_UNSUCCESSFUL;
  }
  // The transfer length is limited to the buffer, so parse is never given more bytes than were
  // allocated.
  const ULONG received =
      std::min<ULONG>(request->urb.UrbControlDescriptorRequest.TransferBufferLength, sizeof(request->descriptor));
  if (NT_SUCCESS(status) && !destination.parse({request->descriptor, received})) {
    status = STATUS_UNSUCCESSFUL;
  }
  ExFreePoolWithTag(request, kPoolTag);
  return status;
}
