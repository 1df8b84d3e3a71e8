// A machine for the plug and play manager's tests: virtual time, a host controller with one port followed by
// the manager, the test driver installed as "tarvpnptest" for the device and as "tarvpnpchild" for its
// children, and a device model to plug.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hardware/DescriptorBuilder.h"
#include "hardware/UsbDeviceModel.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "pnp/PnpManager.h"
#include "pnp/ServiceKey.h"
#include "testing/VirtualTime.h"
#include "usb/HostController.h"

namespace pnptest {

inline constexpr char kService[] = "tarvpnptest";
inline constexpr char kChildService[] = "tarvpnpchild";

inline std::shared_ptr<hardware::UsbDeviceModel> makeModel() {
  return std::make_shared<hardware::UsbDeviceModel>(hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(0x1234, 0x5678, 0x0100),
      {hardware::DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC).bytes()}));
}

// A DWORD value of a service key, which the test driver reads in DriverEntry.
inline void setServiceValue(std::string_view service, std::u16string_view name, ULONG value) {
  machine::Registry::instance()
      .open(pnp::serviceKeyPath(service))
      ->setValue(name, machine::kRegDword, &value, sizeof(value));
}

class PnpTestMachine : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    machine::Registry::instance().clear();
    mManager = std::make_unique<pnp::PnpManager>();
    mManager->installDriver(kService, PNP_TEST_DRIVER);
    mManager->installDriver(kChildService, PNP_TEST_CHILD_DRIVER);
    mManager->bindHardwareId(u"USB\\VID_1234&PID_5678", kService);
    mManager->bindHardwareId(u"TARVTEST\\CHILD", kChildService);
    mPort = &mManager->attachPort(mController.port(0));
  }

  void TearDown() override { mManager.reset(); }

  // Plugs the model and waits until its stack is built; its PDO.
  PDEVICE_OBJECT plug() {
    mController.port(0).plug(makeModel());
    mManager->waitForIdle();
    return mPort->physicalDevice();
  }

  void unplug() {
    mController.port(0).unplug();
    mManager->waitForIdle();
  }

  pnp::PnpManager& manager() { return *mManager; }
  std::vector<std::string> journalOf(PDEVICE_OBJECT physicalDevice) {
    return mManager->journal().textsFor(physicalDevice);
  }
  static std::string log() { return machine::LogSink::instance().text(); }

 private:
  usb::HostController mController;
  std::unique_ptr<pnp::PnpManager> mManager;
  usb::HubPort* mPort = nullptr;
};

}  // namespace pnptest
