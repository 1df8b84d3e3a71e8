// The port operations of a loaded tarvusb device through the hub and the plug and play manager: the status bits,
// a reset that keeps the device, and a cycle that removes it and brings it back as a new device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ProbeEntry.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "usb/UsbIoctl.h"

namespace systest {
namespace {

// Runs the status, reset and cycle operations on the port of a plugged device and checks their
// effect on the device above it. SetUp binds the device to a probe image of the driver that
// exports a C entry point, and operate() calls that entry with an operation number. Effects are
// read from the returned status, the driver's log, the manager's state and journal, and the hub
// port's current device. After a reset or cycle, waitForIdle() must come before these reads.
constexpr char kProbe[] = "tarvusbprobe";
// The three operation numbers must match the order of TarvusbProbeOperation in the probe, which
// switches on them.
constexpr ULONG kPortStatus = 0;
constexpr ULONG kResetPort = 1;
constexpr ULONG kCyclePort = 2;
constexpr LONGLONG kCycleReturnMs = 300;

using ProbeOperation = NTSTATUS (*)(PDEVICE_OBJECT functionDevice, ULONG operation, ULONG* portStatus);

class TarvusbPortTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kProbe, TARVUSB_PROBE_IMAGE);
    bind(u"USB\\VID_1235&PID_8211", kProbe);
    controller().port(0).setCycleReturnDelay(kCycleReturnMs * testkit::kTicksPerMs);
  }

  // Calls the port operation in the loaded probe driver on the function device of physicalDevice.
  NTSTATUS operate(PDEVICE_OBJECT physicalDevice, ULONG operation, ULONG* portStatus = nullptr) {
    const auto call = probeEntry<ProbeOperation>("tarvusbProbePortOperation");
    return call == nullptr ? STATUS_UNSUCCESSFUL : call(manager().topOf(physicalDevice), operation, portStatus);
  }

  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }
};

TEST_F(TarvusbPortTest, PortStatusShowsAnEnabledConnectedPort) {
  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  // Differs from the expected flags, so a call that succeeds without writing the status is caught.
  ULONG status = 0xFF;
  EXPECT_EQ(operate(device, kPortStatus, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  unplug();
}

TEST_F(TarvusbPortTest, ResetKeepsTheDeviceStarted) {
  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  EXPECT_EQ(operate(device, kResetPort), STATUS_SUCCESS);
  manager().waitForIdle();
  EXPECT_EQ(manager().state(device), pnp::DeviceState::started);
  // The same physical device is still on the port, so the device was not removed and enumerated
  // again.
  EXPECT_EQ(hubPort().physicalDevice(), device);
  EXPECT_FALSE(contains(manager().journal().textsFor(device), "SURPRISE_REMOVAL"));
  unplug();
}

TEST_F(TarvusbPortTest, CycleRemovesTheDeviceAndItArrivesAgain) {
  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  EXPECT_EQ(operate(device, kCyclePort), STATUS_SUCCESS);
  EXPECT_TRUE(logged("before IoCallDriver cycle port\n"));
  EXPECT_TRUE(logged("IoCallDriver cycle port returned :00000000\n"));
  // The removal finishes here, while the port holds the device back for 300 ms, so the removed
  // state can be seen before the return.
  manager().waitForIdle();
  EXPECT_EQ(manager().state(device), pnp::DeviceState::removed);
  const std::vector<std::string> requests = manager().journal().textsFor(device);
  EXPECT_TRUE(contains(requests, "SURPRISE_REMOVAL"));
  EXPECT_TRUE(contains(requests, "REMOVE_DEVICE"));

  // 300 ms of return delay plus 50 ms of margin; the next call then lets the new device finish
  // starting.
  sleepMs(kCycleReturnMs + 50);
  manager().waitForIdle();
  const PDEVICE_OBJECT returned = hubPort().physicalDevice();
  ASSERT_NE(returned, nullptr);
  EXPECT_NE(returned, device);
  EXPECT_EQ(manager().state(returned), pnp::DeviceState::started) << log();
  ULONG status = 0;
  EXPECT_EQ(operate(returned, kPortStatus, &status), STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  unplug();
}

}  // namespace
}  // namespace systest
