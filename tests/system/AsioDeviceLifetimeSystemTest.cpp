// The ASIO driver's current device as the host sees it while devices come and go, and what the driver asks of the
// device it holds: a host calling from a thread other than the one that called init while the device is unplugged
// and plugged back, input monitoring on a device whose mixer block lets the host switch it, the buffer sizes the
// input ring holds, and the format a host sets being the one remembered for its rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AsioRegistry.h"
#include "AsioSystemMachine.h"
#include "VLAsioDriver.h"
#include "VLWinDevice.h"
#include "asio/AsioTestHost.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "hardware/FamilyModel.h"
#include "records/DeviceControls.h"
#include "testing/MachineThreads.h"
#include "win32/Messages.h"
#include "win32/Threads.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace systest {
namespace {

constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";
constexpr int kRounds = 100;

IASIO* newDriver() {
  auto* driver = new VLAsioDriver(nullptr);
  driver->AddRef();
  return driver;
}

AsioPrivateCommand command(int32_t code, int32_t parameter = 0) {
  AsioPrivateCommand record{};
  record.tag = kAsioPrivateCommandTag;
  record.command = code;
  record.parameter = parameter;
  return record;
}

std::atomic<int> gHeard{0};

// A top-level window made after the driver's: it hears each broadcast after the driver's device manager did.
LRESULT probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    ++gHeard;
    PostMessageA(window, WM_USER, 0, 0);  // a broadcast is sent, not posted: this ends the pump's GetMessageA
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The class-compliant family's model answering as another product of its vendor.
std::shared_ptr<hardware::UsbDeviceModel> modelAs(uint16_t product) {
  hardware::FamilyShape shape = hardware::familyShape(hardware::FamilyKey::classCompliant);
  shape.descriptors.device[10] = static_cast<BYTE>(product & 0xFF);
  shape.descriptors.device[11] = static_cast<BYTE>(product >> 8);
  return hardware::familyModel(hardware::FamilyKey::classCompliant, shape).device;
}

class AsioDeviceLifetimeSystemTest : public AsioSystemMachine {
 protected:
  void SetUp() override {
    AsioSystemMachine::SetUp();
    gHeard = 0;
  }

  void TearDown() override {
    if (mProbe != nullptr) {
      DestroyWindow(mProbe);
      UnregisterClassA("AsioLifetimeProbe", nullptr);
    }
    AsioSystemMachine::TearDown();
  }

  void createProbe() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = probeProc;
    windowClass.lpszClassName = "AsioLifetimeProbe";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    mProbe = CreateWindowExA(0, "AsioLifetimeProbe", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mProbe, nullptr);
  }

  // Dispatches this thread's messages until the probe has heard count broadcasts in all.
  static void pumpUntilHeard(int count) {
    MSG message;
    while (gHeard.load() < count && GetMessageA(&message, nullptr, 0, 0) > 0) {
      DispatchMessageA(&message);
    }
  }

  // Binds a product of the class-compliant family's vendor to tarvusb and plugs it.
  bool plugProduct(KnownDevice device) {
    const DeviceEntry& entry = entryOf(device);
    bind(hardwareId(entry.idVendor(), entry.idProduct));
    mDevice = plug(modelAs(entry.idProduct));
    return manager().state(mDevice) == pnp::DeviceState::started;
  }

  HWND mProbe = nullptr;
};

// The host's own thread asks for everything that reaches the device, without a pause, while the window thread
// (the test's, which called init) hears 100 removals and arrivals: each call finds the device listed or none.
TEST_F(AsioDeviceLifetimeSystemTest, AHostThreadCallingThroughUnplugAndReplugNeverReachesARemovedDevice) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  IASIO* driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  createProbe();

  // The machine's plug and play manager removes a device object while files on it are still open, which the
  // system does only once the last one is closed; so the host thread pauses while the device is pulled and calls
  // on from there, while the driver hears of the removal, closes and destroys the device and takes the next.
  std::atomic<bool> done{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> idle{false};
  std::atomic<int> passes{0};
  HANDLE host = testkit::startThread([&]() -> DWORD {
    while (!done.load()) {
      if (paused.load()) {
        idle = true;
        Sleep(1);
        continue;
      }
      idle = false;
      driver->canSampleRate(48000.0);
      ASIOChannelInfo info{};
      info.isInput = ASIOTrue;
      driver->getChannelInfo(&info);
      int32_t a = 0, b = 0, c = 0, d = 0;
      driver->getBufferSize(&a, &b, &c, &d);
      driver->future(kAsioCanInputMonitor, nullptr);
      for (const int32_t code : {3, 6, 15, 16, 17}) {
        AsioPrivateCommand record = command(code);
        driver->future(4097, &record);
      }
      AsioPrivateCommand described = command(2, 0);
      driver->future(4097, &described);
      // A new rate reconfigures the device through tarvusb, whose requests take machine time.
      driver->setSampleRate(passes.load() % 2 == 0 ? 48000.0 : 44100.0);
      ++passes;
      Sleep(50);
    }
    return 0;
  });
  ASSERT_NE(host, nullptr);

  int heard = 0;
  for (int round = 0; round < kRounds; ++round) {
    paused = true;
    while (!idle.load()) {
      Sleep(1);
    }
    unplug();
    paused = false;
    heard += 2;
    pumpUntilHeard(heard);
    mDevice = plug(hardware::familyModel(hardware::FamilyKey::classCompliant).device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    heard += 2;
    pumpUntilHeard(heard);
  }
  done = true;
  testkit::joinThread(host);
  EXPECT_GT(passes.load(), kRounds);

  AsioPrivateCommand count = command(1);
  ASSERT_EQ(driver->future(4097, &count), ASE_OK);
  EXPECT_EQ(count.result, 1) << "the device plugged last is listed" << log();
  AsioPrivateCommand current = command(3);
  EXPECT_EQ(driver->future(4097, &current), ASE_OK) << "and current";
  EXPECT_EQ(driver->Release(), 0u);
}

// M6 reports in its mixer block that the host controls its input monitoring: the driver says it can, and the
// host's switch reaches the block's monitor byte.
TEST_F(AsioDeviceLifetimeSystemTest, InputMonitoringIsOfferedAndSwitchedWhereTheDeviceLetsTheHost) {
  ASSERT_TRUE(plugProduct(DeviceLabels::M6)) << log();
  IASIO* driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(driver->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS) << log();
  EXPECT_EQ(driver->future(kAsioSetInputMonitor, nullptr), ASE_NotPresent) << "no parameters";

  std::string path;
  int32_t instance = 0;
  ASSERT_TRUE(firstInterface(path, instance));
  VLWinDevice link(nullptr, path.c_str(), instance);
  ASSERT_TRUE(link.open("", kSettings));
  ASSERT_TRUE(link.openAsio());
  for (const ASIOBool state : {ASIOTrue, ASIOFalse, ASIOTrue}) {
    ASIOInputMonitor monitor{-1, 0, 0x20000000, state, 0};
    EXPECT_EQ(driver->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
    DeviceControls block{};
    ASSERT_TRUE(link.readDeviceControls(block));
    EXPECT_EQ(block.mInputMonitoringOn, state == ASIOTrue ? 1 : 0) << log();
  }
  link.close(true);
  EXPECT_EQ(driver->Release(), 0u);
}

TEST_F(AsioDeviceLifetimeSystemTest, ADeviceWithoutHostMonitoringOffersNone) {
  ASSERT_TRUE(plugProduct(DeviceLabels::M5)) << log();
  IASIO* driver = newDriver();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  ASIOInputMonitor monitor{0, 0, 0x20000000, ASIOTrue, 0};
  EXPECT_EQ(driver->future(kAsioCanInputMonitor, nullptr), ASE_NotPresent);
  EXPECT_EQ(driver->future(kAsioSetInputMonitor, &monitor), ASE_NotPresent);
  EXPECT_EQ(driver->Release(), 0u);
}

// A format the host sets at the device's own rate is the one stored for that rate, and the host that resets by
// creating its buffers again sees its channels.
TEST_F(AsioDeviceLifetimeSystemTest, AFormatSetByTheHostIsTheOneRememberedForItsRate) {
  ASSERT_TRUE(plugFamily(hardware::FamilyKey::classCompliant)) << log();
  asiohost::AsioTestHost host;
  host.adopt(newDriver());
  IASIO& driver = *host.driver();
  ASSERT_EQ(driver.init(nullptr), ASIOTrue);
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK);
  const DeviceSettings& before = static_cast<VLAsioDriver&>(driver).settings();
  const auto rate = static_cast<int32_t>(before.mChannels.mSampleRate);
  const int32_t resolution = before.mChannels.mInResolution == 16 ? 24 : 16;
  AsioStreamFormat format{rate, 0, resolution, 2, resolution, 0};
  ASSERT_EQ(driver.future(4001, &format), ASE_SUCCESS);

  char name[32];
  snprintf(name, sizeof name, "Last_%d", rate);
  const std::unique_ptr<AsioRegistry> last(AsioRegistry(kSettings).subKey(name));
  ASSERT_NE(last, nullptr);
  uint32_t inputs = 99;
  uint32_t outputs = 99;
  uint32_t outResolution = 0;
  ASSERT_TRUE(last->readDWORD("IN_CHA", inputs, 99)) << log();
  ASSERT_TRUE(last->readDWORD("OUT_CHA", outputs, 99));
  ASSERT_TRUE(last->readDWORD("OUT_RES", outResolution, 0));
  EXPECT_EQ(inputs, 0u) << "the format set, not the one before it";
  EXPECT_EQ(outputs, 2u);
  EXPECT_EQ(outResolution, static_cast<uint32_t>(resolution));

  EXPECT_EQ(driver.disposeBuffers(), ASE_OK);
  int32_t in = -1;
  int32_t out = -1;
  ASSERT_EQ(driver.getChannels(&in, &out), ASE_OK);
  EXPECT_EQ(in, 0) << "the device's channels after the change";
  EXPECT_EQ(out, 2);
  EXPECT_EQ(host.unload(), 0u);
}

}  // namespace
}  // namespace systest
