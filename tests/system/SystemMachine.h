// The machine of the system tests: virtual time, an empty registry and log, a host controller whose ports the
// plug and play manager follows, and the package's drivers installed under their service keys, loaded from
// their shared libraries as the system loads them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/UsbDeviceModel.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "pnp/PnpManager.h"
#include "testing/OriginatorIrp.h"
#include "testing/VirtualTime.h"
#include "usb/HostController.h"

namespace systest {

inline constexpr char kTarvusb[] = "tarvusb";

class SystemMachine : public testkit::VirtualTimeTest {
 protected:
  static constexpr ULONG kPorts = 2;

  void SetUp() override {
    machine::LogSink::instance().clear();
    machine::Registry::instance().clear();
    mManager = std::make_unique<pnp::PnpManager>();
    mManager->installDriver(kTarvusb, TARVUSB_IMAGE);
    for (ULONG index = 0; index < kPorts; ++index) {
      mHubPorts.push_back(&mManager->attachPort(mController.port(index)));
    }
  }

  // Removes what is left and unloads every driver: a driver that leaves work behind is a bug check.
  void TearDown() override { mManager.reset(); }

  // Binds a hardware id ("USB\VID_xxxx&PID_xxxx") or compatible id to a service.
  void bind(std::u16string_view id, std::string_view service = kTarvusb) { mManager->bindHardwareId(id, service); }

  // Plugs model into port and waits until its device stack is built; the device's PDO.
  PDEVICE_OBJECT plug(std::shared_ptr<hardware::UsbDeviceModel> model, ULONG port = 0) {
    mController.port(port).plug(std::move(model));
    mManager->waitForIdle();
    return mHubPorts.at(port)->physicalDevice();
  }

  // Unplugs the device of port (surprise removal, then remove) and waits until its stack is gone.
  void unplug(ULONG port = 0) {
    mController.port(port).unplug();
    mManager->waitForIdle();
  }

  // Sends the plug and play request minor to the top of physicalDevice's stack and waits for it; its status.
  NTSTATUS sendPnp(PDEVICE_OBJECT physicalDevice, UCHAR minor) {
    testkit::OriginatorIrp request(mManager->topOf(physicalDevice), IRP_MJ_PNP);
    IoGetNextIrpStackLocation(request.irp())->MinorFunction = minor;
    request.send();
    request.waitForCompletion();
    return request.status();
  }

  // The PDO of the device on port now (a cycled device comes back with a new one); null when the port is empty.
  PDEVICE_OBJECT physicalDevice(ULONG port = 0) const { return mHubPorts.at(port)->physicalDevice(); }
  pnp::PnpManager& manager() { return *mManager; }
  usb::HubPort& hubPort(ULONG port = 0) { return *mHubPorts.at(port); }
  usb::HostController& controller() { return mController; }
  static std::string log() { return machine::LogSink::instance().text(); }

 private:
  usb::HostController mController{usb::HostController::Options{.ports = kPorts}};
  std::unique_ptr<pnp::PnpManager> mManager;
  std::vector<usb::HubPort*> mHubPorts;
};

}  // namespace systest
