// The kernel device's side of the device control requests: the synchronous interrupt IN read of the status pipe
// and the user-friendly name of the settings store.
#include <algorithm>

#include "engine/UsbEndpoint.h"
#include "frame/KernelDeviceLinkAdapter.h"
#include "frame/UsbCallSync.h"
#include "frame/VLKernelDevice.h"
#include "nt/Pool.h"
#include "usb/UrbBuild.h"

namespace {

constexpr ULONG kUrbTag = 0x6943764c;  // "LvCi"

}  // namespace

// On entry length is the room in buffer, on return the bytes received. It is set to 0 at once, so
// each failing path reports no data.
NTSTATUS KernelDeviceLinkAdapter::readInterruptPipe(UsbEndpoint* pipe, PVOID buffer, ULONG& length) {
  const ULONG offered = length;
  length = 0;
  if (pipe == nullptr || pipe->pipeHandle() == nullptr || buffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    return STATUS_INVALID_LEVEL;
  }
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kUrbTag));
  if (urb == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Short transfers are allowed, so a packet smaller than the buffer is a success and not an
  // error.
  UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->pipeHandle(), buffer,
                                         nullptr, offered, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                         nullptr);
  NTSTATUS status = usbCallSync(urb, mOwner.lowerDriver());
  // The URB's own error code is returned as the status, so callers can get a USBD value here.
  if (NT_SUCCESS(status) && USBD_ERROR(urb->UrbHeader.Status)) {
    status = urb->UrbHeader.Status;
  }
  if (NT_SUCCESS(status)) {
    // Never reports more than was offered: with 64 offered and 8 received, length becomes 8.
    length = std::min(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, offered);
  }
  ExFreePoolWithTag(urb, kUrbTag);
  return status;
}

bool KernelDeviceLinkAdapter::setUserFriendlyName(const char* text, ULONG capacity) {
  return mOwner.mSettings.setUserFriendlyName(text, capacity);
}
