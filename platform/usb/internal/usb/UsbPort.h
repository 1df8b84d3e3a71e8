// A downstream port of the host controller, into which a test plugs a simulated device. Each arrival gets a
// new UsbDevice; a listener (the hub's plug and play side) hears of arrivals and removals.
#pragma once

#include <memory>
#include <mutex>

#include "hardware/UsbDeviceModel.h"
#include "nt/NtStatus.h"
#include "usb/UsbDevice.h"

namespace usb {

class HostController;
class UsbPort;

// Called without any lock of the port held, in the thread that plugged, unplugged or cycled.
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
  UsbPort(HostController& controller, ULONG number);
  UsbPort(const UsbPort&) = delete;
  UsbPort& operator=(const UsbPort&) = delete;

  ULONG number() const { return mNumber; }
  // A device arrives: a bus reset, then it is connected and enabled. A device already there leaves first.
  std::shared_ptr<UsbDevice> plug(std::shared_ptr<hardware::UsbDeviceModel> model);
  // Surprise removal; nothing when the port is empty.
  void unplug();
  // IOCTL_INTERNAL_USB_RESET_PORT: the device is reset in place (UsbDevice::resetInPlace).
  // STATUS_DEVICE_NOT_CONNECTED when the port is empty.
  NTSTATUS reset();
  // IOCTL_INTERNAL_USB_CYCLE_PORT: the device leaves (a surprise removal) and arrives again as a new
  // UsbDevice. STATUS_DEVICE_NOT_CONNECTED when the port is empty.
  NTSTATUS cycle();
  // USBD_PORT_ENABLED | USBD_PORT_CONNECTED while a device is there, else 0.
  ULONG status() const;
  std::shared_ptr<UsbDevice> device() const;
  void setListener(PortListener* listener);

 private:
  // A model's removeSelf: the device leaves unless another one has arrived since.
  void unplugDevice(const std::shared_ptr<UsbDevice>& device);
  void notifyRemoval(const std::shared_ptr<UsbDevice>& device);

  HostController& mController;
  const ULONG mNumber;
  mutable std::mutex mLock;
  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  std::shared_ptr<UsbDevice> mDevice;
  PortListener* mListener = nullptr;
};

}  // namespace usb
