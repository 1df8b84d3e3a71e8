// The simulated USB host controller: one bus of full speed (1 ms frames) or high speed (125 us
// microframes) on the machine clock, its ports, and the bus thread that exchanges the pending transfers
// with the devices at frame boundaries and delivers their completions. The bus thread wakes only for a
// frame that some transfer needs; with nothing pending no deadline is armed.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "hardware/UsbDeviceModel.h"
#include "usb/BusClock.h"
#include "usb/UsbPort.h"

namespace usb {

namespace detail {
class TransferScheduler;
}

class HostController {
 public:
  struct Options {
    hardware::UsbSpeed speed = hardware::UsbSpeed::high;
    ULONG firstFrame = 0;  // the frame number now
    ULONG ports = 1;
  };

  explicit HostController(Options options);
  HostController();
  // Unplugs every device (pending transfers complete with USBD_STATUS_DEVICE_GONE), then stops the bus.
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  hardware::UsbSpeed speed() const { return mOptions.speed; }
  const BusClock& clock() const { return mClock; }
  // The 1 ms frame number, at both speeds.
  ULONG currentFrame() const;
  // 0 to 7 on a high-speed bus, 0 on a full-speed one.
  UCHAR currentMicroframe() const;

  // Fault injection: the bus misses the isochronous schedule of count frames from frameNumber on (of every
  // isochronous endpoint, or of the endpoint of that address only), as a host controller that fell behind does:
  // their packets complete with USBD_STATUS_ISO_NOT_ACCESSED_LATE, an IN packet empty, an OUT packet unsent.
  void missFrames(ULONG frameNumber, ULONG count, std::optional<UCHAR> address = std::nullopt);

  ULONG portCount() const { return static_cast<ULONG>(mPorts.size()); }
  // Ports are numbered from 0.
  UsbPort& port(ULONG index) { return *mPorts.at(index); }

 private:
  friend class UsbDevice;
  detail::TransferScheduler& scheduler() { return *mScheduler; }

  const Options mOptions;
  const BusClock mClock;
  std::unique_ptr<detail::TransferScheduler> mScheduler;
  std::vector<std::unique_ptr<UsbPort>> mPorts;
};

}  // namespace usb
