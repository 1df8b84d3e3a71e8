// Internal: a control transfer that pends; it runs against the device at its first service.
#pragma once

#include "ControlCall.h"
#include "Transfer.h"

namespace usb::detail {

class ControlTransfer final : public Transfer {
 public:
  ControlTransfer(std::shared_ptr<UsbDevice> device, PURB urb, UrbCompletion completion,
                  const std::optional<Fault>& fault, const ControlCall& call, machine::Ticks firstService);

 private:
  std::optional<USBD_STATUS> exchange(const BusTime& time) override;
  void abandon(USBD_STATUS status) override;

  const ControlCall mCall;
  const std::optional<Fault> mFault;
};

}  // namespace usb::detail
