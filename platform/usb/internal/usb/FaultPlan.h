// The faults planned for a device's transfers, by control request or by endpoint. A transfer takes the
// oldest matching fault that has hits left; every transfer that takes a fault uses one of its hits.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "hardware/ControlRequest.h"
#include "usb/UsbFault.h"

namespace usb {

class FaultPlan {
 public:
  // For the control requests that match: those the driver sends, and those the stack sends for selections, port
  // resets and pipe resets (which complete at once, so timeout, late, delayed and pending faults do not delay
  // them).
  void onControl(const hardware::ControlMatch& match, Fault fault);
  // For the bulk, interrupt and isochronous transfers of the endpoint of that address.
  void onEndpoint(UCHAR address, Fault fault);
  void clear();

  std::optional<Fault> takeControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup);
  std::optional<Fault> takeEndpoint(UCHAR address);

 private:
  struct Entry {
    std::optional<hardware::ControlMatch> control;
    UCHAR address = 0;
    Fault fault;
  };

  template <typename Matches>
  std::optional<Fault> take(Matches matches);

  std::mutex mLock;
  std::deque<Entry> mEntries;
};

}  // namespace usb
