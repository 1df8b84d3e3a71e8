// A downstream port of the host controller, into which a test plugs a simulated device. Each arrival gets a
// new UsbDevice; a listener (the hub's plug and play side) hears of arrivals and removals.
//
// A device comes back by itself after a cycle of its port (after the port's return delay) and after it dropped
// off the bus (UsbDeviceModel::leaveBus, after the delay the device gives): the port's return thread plugs it in
// again, and takes a device that dropped off the bus off the port first. Plugging or unplugging by hand
// forgets a return not yet made.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "hardware/UsbDeviceModel.h"
#include "machine/Clock.h"
#include "nt/NtStatus.h"
#include "usb/UsbDevice.h"

namespace usb {

class HostController;
class UsbPort;

namespace detail {
class PortReturn;
}

// Called without any lock of the port held, at PASSIVE_LEVEL, in the thread that plugged, unplugged or cycled,
// or in the port's return thread.
class PortListener {
 public:
  virtual ~PortListener() = default;
  virtual void onArrival(UsbPort& port, const std::shared_ptr<UsbDevice>& device) = 0;
  // The device has left: its pending transfers are ended with USBD_STATUS_DEVICE_GONE (their completions
  // follow on the bus thread).
  virtual void onRemoval(UsbPort& port, const std::shared_ptr<UsbDevice>& device) = 0;
};

class UsbPort {
 public:
  static constexpr machine::Ticks kDefaultCycleReturn = 100 * machine::kTicksPerMillisecond;

  UsbPort(HostController& controller, ULONG number);
  ~UsbPort();
  UsbPort(const UsbPort&) = delete;
  UsbPort& operator=(const UsbPort&) = delete;

  ULONG number() const { return mNumber; }
  // A device arrives: a bus reset, then it is connected and enabled. A device already there leaves first.
  std::shared_ptr<UsbDevice> plug(std::shared_ptr<hardware::UsbDeviceModel> model);
  // Surprise removal; nothing when the port is empty.
  void unplug();
  // IOCTL_INTERNAL_USB_RESET_PORT: the device is reset in place (UsbDevice::resetInPlace) and the port
  // enabled. STATUS_DEVICE_NOT_CONNECTED when the port is empty.
  NTSTATUS reset();
  // IOCTL_INTERNAL_USB_CYCLE_PORT: the device leaves now (a surprise removal) and arrives again as a new
  // UsbDevice after the cycle return delay. STATUS_DEVICE_NOT_CONNECTED when the port is empty.
  NTSTATUS cycle();
  void setCycleReturnDelay(machine::Ticks delay);
  // USBD_PORT_CONNECTED while a device is there, with USBD_PORT_ENABLED unless the port was disabled; else 0.
  ULONG status() const;
  // The port stays connected but disabled (as after a port error) until it is reset or plugged again.
  void disable();
  std::shared_ptr<UsbDevice> device() const;
  void setListener(PortListener* listener);

 private:
  // The device arrives; one already there leaves first.
  std::shared_ptr<UsbDevice> attach(std::shared_ptr<hardware::UsbDeviceModel> model);
  // The device on the port leaves; only that device when one is given.
  void detach(const std::shared_ptr<UsbDevice>& only = nullptr);
  // The model's bus hook: the device dropped off the bus.
  void onLeftBus(const std::weak_ptr<UsbDevice>& left, std::optional<ULONG> returnAfterMs);
  // The return thread plugs the model in again at time at, unless the port holds a device by then.
  void planReturn(std::shared_ptr<hardware::UsbDeviceModel> model, std::function<void()> leave, machine::Ticks at);
  void notifyRemoval(const std::shared_ptr<UsbDevice>& device);

  HostController& mController;
  const ULONG mNumber;
  mutable std::mutex mLock;
  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  std::shared_ptr<UsbDevice> mDevice;
  bool mEnabled = false;
  machine::Ticks mCycleReturn = kDefaultCycleReturn;
  PortListener* mListener = nullptr;
  std::unique_ptr<detail::PortReturn> mReturn;  // last: its thread ends before the rest goes
};

}  // namespace usb
