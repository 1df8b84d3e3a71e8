// The faults planned for a device's transfers, by control request or by endpoint, or for every request or every
// endpoint. A transfer takes the oldest matching fault that has hits left and, for a fault with a probability,
// whose draw hits; every transfer that takes a fault uses one of its hits. The draws come from a generator seeded
// by seed(), so a run replays with its seed (given the same order of transfers).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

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
  // For every control request / for the transfers of every endpoint.
  void onEveryControl(Fault fault);
  void onEveryEndpoint(Fault fault);
  // Restarts the draws of faults with a probability.
  void seed(std::uint64_t seed);
  void clear();

  std::optional<Fault> takeControl(const USB_DEFAULT_PIPE_SETUP_PACKET& setup);
  std::optional<Fault> takeEndpoint(UCHAR address);

 private:
  enum class Target { control, everyControl, endpoint, everyEndpoint };
  struct Entry {
    Target target;
    std::optional<hardware::ControlMatch> control;
    UCHAR address = 0;
    Fault fault;
  };

  template <typename Matches>
  std::optional<Fault> take(Matches matches);

  std::mutex mLock;
  std::deque<Entry> mEntries;
  std::mt19937_64 mDraws{0};
};

}  // namespace usb
