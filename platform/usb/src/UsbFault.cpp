/*
 * Turns a probability into a bounded integer chance and a fault's kind into the USBD status it
 * fails with.
 */
#include "usb/UsbFault.h"

#include <algorithm>

namespace usb {

Fault& Fault::withProbability(double probability) {
  const double bounded = std::clamp(probability, 0.0, 1.0);
  // Adding 0.5 makes the cast round to the nearest integer instead of down.
  chancePerMillion = static_cast<ULONG>(bounded * kCertain + 0.5);
  return *this;
}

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
