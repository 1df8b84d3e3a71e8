// A started tarvusb function device over the simulated USB stack: a host controller, a device model on its first
// port with the control-request table installed, the hub port's PDO below the driver, in virtual time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/VLKernelDevice.h"
#include "hardware/DeviceControlTable.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/LogSink.h"
#include "nt/DriverLoader.h"
#include "testing/VirtualTime.h"
#include "usb/HostController.h"
#include "usb/HubPort.h"

namespace frametest {

// Requests of that bmRequestType and bRequest; either may be left open.
hardware::ControlMatch matching(std::optional<UCHAR> requestType, std::optional<UCHAR> request);
// Settings under which SET_CUR takes only 48000 Hz.
hardware::DeviceControlSettings only48k();

class UsbStackTest : public testkit::VirtualTimeTest {
 protected:
  UsbStackTest() = default;
  // A bus of another speed (a full-speed port, for one).
  explicit UsbStackTest(usb::HostController::Options options) : mController(options) {}
  // Plugs a device of that identity, loads the driver and starts its device. Without configurations the device
  // has one, with an audio control interface.
  void startDevice(USHORT vendor, USHORT product, hardware::DeviceControlSettings settings = {},
                   std::vector<std::vector<BYTE>> configurations = {});
  void TearDown() override;
  // A test's own devices attach above the hub port's device here, before the driver's; and go after its removal.
  virtual void attachBelowDriver(PDEVICE_OBJECT) {}
  virtual void detachBelowDriver() {}

  // Waits (machine time, at most 2 s) until the device the function device was started on has left the port.
  void waitForDeviceToLeave();
  VLKernelDevice& kernelDevice() const { return *static_cast<VLKernelDevice*>(mFdo->DeviceExtension); }
  hardware::UsbDeviceModel& model() const { return *mModel; }
  hardware::DeviceControlTable& table() const { return *mTable; }
  usb::UsbDevice& usbDevice() { return *mController.port(0).device(); }
  usb::UsbPort& port() { return mController.port(0); }
  // The control transfers of that bmRequestType and bRequest that reached the device or met a fault.
  std::vector<hardware::ControlRecord> requestsOf(UCHAR requestType, UCHAR request) const;
  static std::size_t logCount(std::string_view text) { return machine::LogSink::instance().count(text); }
  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }

  usb::HostController mController;
  std::shared_ptr<hardware::UsbDeviceModel> mModel;
  std::shared_ptr<hardware::DeviceControlTable> mTable;
  std::unique_ptr<usb::HubPort> mHub;
  std::unique_ptr<nt::LoadedDriver> mDriver;
  PDEVICE_OBJECT mFdo = nullptr;
  // The hub port's device the driver's device was started on, and the top of its stack then.
  PDEVICE_OBJECT mAttachedPdo = nullptr;
  PDEVICE_OBJECT mBelowDriver = nullptr;
};

}  // namespace frametest
