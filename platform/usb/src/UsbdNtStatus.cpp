/*
 * Maps a USBD status to the NTSTATUS of its IRP, many to one: successes become STATUS_SUCCESS,
 * some errors keep a close counterpart, and the others, such as a stall, end as
 * STATUS_UNSUCCESSFUL.
 */
#include "usb/UsbdNtStatus.h"

namespace usb {

NTSTATUS irpStatusOf(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) {
    return STATUS_SUCCESS;
  }
  switch (status) {
    case USBD_STATUS_CANCELED:
      return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
      return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
      return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
      return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_NOT_SUPPORTED:
      return STATUS_NOT_SUPPORTED;
    case USBD_STATUS_ERROR_BUSY:
      return STATUS_DEVICE_BUSY;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace usb
