/*
 * Holds a prepared ControlCall and its fault until the transfer is serviced. exchange returns a
 * final status each time, so it never asks for another poll; a transfer abandoned instead reports
 * zero bytes, if it has a length field.
 */
#include "ControlTransfer.h"

#include <utility>

#include "usb/UsbDevice.h"

namespace usb::detail {

ControlTransfer::ControlTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                                 const std::optional<Fault>& fault, const ControlCall& call,
                                 machine::Ticks firstService)
    : Transfer(std::move(device), urb, completion, fault, firstService), mCall(call), mFault(fault) {}

std::optional<USBD_STATUS> ControlTransfer::exchange(const BusTime&) {
  return runControl(device().model(), mCall, mFault);
}

void ControlTransfer::abandon(USBD_STATUS) {
  if (mCall.transferred != nullptr) {
    *mCall.transferred = 0;
  }
}

}  // namespace usb::detail
