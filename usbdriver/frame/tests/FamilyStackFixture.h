// A started tarvusb function device over a family model of the device catalogue on the simulated USB stack, in
// virtual time; streaming operations run under the device's dispatch lock as the driver's own callers run them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "frame/VLKernelDevice.h"
#include "hardware/FamilyModel.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/DriverLoader.h"
#include "testing/VirtualTime.h"
#include "usb/HostController.h"
#include "usb/HubPort.h"

namespace frametest {

class FamilyStackTest : public testkit::VirtualTimeTest {
 protected:
  // Each test starts from an empty registry: the settings an earlier test's device saved are not its own.
  FamilyStackTest() { machine::Registry::instance().clear(); }
  // Plugs the family's model, loads the driver and starts its device.
  void startFamily(hardware::FamilyKey key);
  // Removes the device, unloads the driver and unplugs the model; startFamily may follow again.
  void stopFamily();
  void TearDown() override { stopFamily(); }
  // A plug and play request of that minor function to the function device, from the calling thread.
  NTSTATUS sendPnp(UCHAR minorFunction) const;

  // Runs body under the dispatch lock, in the calling thread.
  void locked(const std::function<void(VLKernelDevice&, VLDevice&)>& body);
  // Waits (machine time, at most limitMs) until the log holds text count times; false when it did not.
  static bool waitForLog(std::string_view text, std::size_t count = 1, LONGLONG limitMs = 60000);
  // The control transfers of that bmRequestType and bRequest that reached the model.
  std::size_t requestCount(UCHAR requestType, UCHAR request) const;

  VLKernelDevice& kernelDevice() const { return *static_cast<VLKernelDevice*>(mFdo->DeviceExtension); }
  hardware::FamilyModel& family() { return mFamily; }
  static std::string log() { return machine::LogSink::instance().text(); }
  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }
  static void clearLog() { machine::LogSink::instance().clear(); }

  usb::HostController mController;
  hardware::FamilyModel mFamily;
  std::unique_ptr<usb::HubPort> mHub;
  std::unique_ptr<nt::LoadedDriver> mDriver;
  PDEVICE_OBJECT mFdo = nullptr;
};

}  // namespace frametest
