// The NTSTATUS with which the USB stack completes a request whose URB ended with a USBD status.
#pragma once

#include "nt/NtStatus.h"
#include "usb/UsbdStatus.h"

namespace usb {

// STATUS_SUCCESS for every success status; STATUS_CANCELLED for USBD_STATUS_CANCELED;
// STATUS_DEVICE_NOT_CONNECTED for USBD_STATUS_DEVICE_GONE; STATUS_INVALID_PARAMETER for an invalid
// parameter, pipe handle or URB function; STATUS_INSUFFICIENT_RESOURCES, STATUS_NOT_SUPPORTED and
// STATUS_DEVICE_BUSY for their USBD namesakes; STATUS_UNSUCCESSFUL for every other error, bus errors
// (a stall, a device that does not respond, an overrun) included.
NTSTATUS irpStatusOf(USBD_STATUS status);

}  // namespace usb
