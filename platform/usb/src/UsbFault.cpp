#include "usb/UsbFault.h"

namespace usb {

USBD_STATUS Fault::failureStatus() const {
  switch (kind) {
    case FaultKind::stall:
      return USBD_STATUS_STALL_PID;
    case FaultKind::notResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
    case FaultKind::deviceGone:
      return USBD_STATUS_DEVICE_GONE;
    case FaultKind::transferError:
      return status;
    default:
      return USBD_STATUS_SUCCESS;
  }
}

}  // namespace usb
