// The system tests' machine itself: a device arrives through the hub and the plug and play manager, and one
// that no driver claims is left without a stack.
#include <gtest/gtest.h>

#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"

namespace systest {
namespace {

using SystemMachineTest = SystemMachine;

TEST_F(SystemMachineTest, ADeviceNoDriverClaimsArrivesWithoutAStack) {
  const PDEVICE_OBJECT device = plug(std::make_shared<hardware::UsbDeviceModel>(hardware::DeviceDescriptors::of(
      hardware::deviceDescriptor(0x1234, 0x0001, 0x0100),
      {hardware::DescriptorBuilder().interfaceDescriptor(0, 0, USB_DEVICE_CLASS_VENDOR_SPECIFIC).bytes()})));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(manager().state(device), pnp::DeviceState::failed);
  EXPECT_EQ(manager().topOf(device), nullptr);
  EXPECT_NE(log().find("PnP: no driver for USB\\VID_1234&PID_0001&REV_0100"), std::string::npos) << log();
  EXPECT_FALSE(manager().isLoaded(kTarvusb));
  unplug();
  EXPECT_EQ(manager().state(device), pnp::DeviceState::removed);
}

}  // namespace
}  // namespace systest
