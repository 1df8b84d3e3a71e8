// Internal: an ABORT_PIPE request that waits behind the transfers it ended and completes after them.
#pragma once

#include "Transfer.h"

namespace usb::detail {

class AbortTransfer final : public Transfer {
 public:
  AbortTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion, machine::Ticks now)
      : Transfer(std::move(device), urb, completion, std::nullopt, now) {}

 private:
  std::optional<USBD_STATUS> exchange(const BusTime&) override { return USBD_STATUS_SUCCESS; }
  void abandon(USBD_STATUS) override {}
};

}  // namespace usb::detail
