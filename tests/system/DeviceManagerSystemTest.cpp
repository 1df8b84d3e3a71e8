// The ASIO driver's device manager on a machine with tarvusb: the scan through SetupAPI, the device's texts,
// version and status block read through its control file, the stored device chosen again, plug and unplug heard
// as WM_DEVICECHANGE on the manager's window, and messages that the manager did not issue ignored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

#include "AsioRegistry.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "VLDeviceManager.h"
#include "devices/DeviceIdentity.h"
#include "devices/VostrelChannelMap.h"
#include "frame/VlIoctlCodes.h"
#include "hardware/FamilyModel.h"
#include "machine/Registry.h"
#include "records/DispatchRecord.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceChange.h"
#include "win32/Messages.h"
#include "win32/Threads.h"
#include "win32/UserWindows.h"
#include "win32/WindowClasses.h"

namespace systest {
namespace {

// Runs a VLDeviceManager against plugged device models, while RecordingOwner takes the driver's
// place and records the calls it receives. Plugging and unplugging reach the manager's window as
// broadcasts; the probe window counts them in gHeard, which tells a test when the manager has had
// its turn. Messages issued through postDeviceMessage wait in the queue until the test thread
// pumps it, so their effects are checked after pumpPosted. The manager is destroyed before the
// fixture unplugs the remaining devices.
constexpr char kSettings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";

struct RecordingOwner final : DeviceManagerOwner {
  void onDeviceChanged(int) override {
    ++deviceChanges;
    // The hook runs inside the manager's call, so a test can look at the state of things at the
    // very moment the driver is told.
    if (onChange) {
      onChange();
    }
  }
  void onSampleRateChanged(VLWinDevice&, uint32_t rate) override { rates.push_back(rate); }
  void onDeviceControlsChanged() override { ++controlChanges; }
  void onPerformanceDataChanged() override { ++performanceChanges; }
  const char* settingsKeyPath() const override { return kSettings; }
  // Reports success without starting a stream, so a device restarted this way is still stopped
  // when the test looks at it.
  bool restartStream() override {
    ++streamRestarts;
    return true;
  }

  int deviceChanges = 0;
  std::vector<uint32_t> rates;
  int controlChanges = 0;
  int performanceChanges = 0;
  int streamRestarts = 0;
  std::function<void()> onChange;
};

// A running total, not a count per wait: one plug brings it to 2 and the unplug that follows to 4.
// SetUp sets it to zero, and a test may do so again.
int gHeard = 0;

// A top-level window made after the manager's: it hears each broadcast after the manager did.
LRESULT probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    ++gHeard;
    // The posted message makes GetMessageA return, so that pumpUntilHeard sees the new count.
    PostMessageA(window, WM_USER, 0, 0);
    return TRUE;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::shared_ptr<hardware::UsbDeviceModel> namedDevice(const char16_t* product) {
  std::shared_ptr<hardware::UsbDeviceModel> model = audioInterface();
  // The strings are changed in a copy of the descriptors, and a new model is built from it. String
  // 1 is read back as the vendor name and string 2 as the product name.
  hardware::DeviceDescriptors descriptors = model->descriptors();
  descriptors.setString(1, u"Tarvik");
  descriptors.setString(2, product);
  return std::make_shared<hardware::UsbDeviceModel>(std::move(descriptors));
}

class DeviceManagerSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    gHeard = 0;
  }

  void TearDown() override {
    // The manager goes first, so its window and its devices' handles no longer exist when the
    // devices are unplugged.
    mManager.reset();
    // Null in tests that construct the manager themselves instead of calling createManager.
    if (mProbe != nullptr) {
      DestroyWindow(mProbe);
      UnregisterClassA("DeviceManagerProbe", nullptr);
    }
    // Tests end with different numbers of devices plugged in, so only the occupied ports are
    // unplugged.
    for (ULONG port = 0; port < kPorts; ++port) {
      if (physicalDevice(port) != nullptr) {
        unplug(port);
      }
    }
    SystemMachine::TearDown();
  }

  void createManager() {
    mManager = std::make_unique<VLDeviceManager>(mOwner, false);
    ASSERT_NE(mManager->window(), nullptr);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = probeProc;
    windowClass.lpszClassName = "DeviceManagerProbe";
    ASSERT_NE(RegisterClassA(&windowClass), 0);
    mProbe = CreateWindowExA(0, "DeviceManagerProbe", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mProbe, nullptr);
  }

  // Devices "First" and "Second" plugged, and a new manager's scan that finds both.
  void scanFirstAndSecond() {
    // Both are plugged before the manager exists, so it can learn of them only through its scan.
    plug(namedDevice(u"First"), 0);
    plug(namedDevice(u"Second"), 1);
    createManager();
    mManager->scanDevices(0, false);
    ASSERT_EQ(mManager->deviceCount(), 2u) << log();
  }

  // Takes the total to reach, not the number of further broadcasts. It blocks while fewer have
  // come, so a missing broadcast shows as a hang and not as a failed check.
  void pumpUntilHeard(int count) {
    MSG message;
    while (gHeard < count && GetMessageA(&message, nullptr, 0, 0) > 0) {
      DispatchMessageA(&message);
    }
  }

  // Dispatches what is posted now.
  static void pumpPosted() {
    MSG message;
    // Does not wait: it ends once the queue is empty, but also takes messages that the handlers
    // post while it runs.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
    }
  }

  static void store(const char* product, uint32_t instance) {
    const AsioRegistry settings(kSettings);
    settings.writeDWORD("CURRENT_DEV_VID", kAudioVendor);
    settings.writeDWORD("CURRENT_DEV_PID", kAudioProduct);
    // A null product leaves the name out of the registry altogether, which is a different case
    // from a name that matches no device.
    if (product != nullptr) {
      settings.writeString("CURRENT_DEV_NAME", VLString(product));
    }
    settings.writeDWORD("CURRENT_DEV_DEVINST", instance);
  }

  RecordingOwner mOwner;
  std::unique_ptr<VLDeviceManager> mManager;
  HWND mProbe = nullptr;
};

TEST_F(DeviceManagerSystemTest, FindsAPluggedDeviceReadsItAndLosesItOnUnplug) {
  createManager();
  mManager->scanDevices(0, false);
  EXPECT_EQ(mManager->deviceCount(), 0u);
  EXPECT_EQ(mManager->currentDevice(), nullptr);

  plug(namedDevice(u"Audio One"));
  // No scan is asked for here; the manager must find the device from the broadcasts alone, the
  // device-node change and the arrival.
  pumpUntilHeard(2);
  ASSERT_EQ(mManager->deviceCount(), 1u) << log();
  VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->vendorName(), "Tarvik");
  EXPECT_STREQ(device->productName(), "Audio One");
  EXPECT_EQ(device->driverVersion(), 0x02095D01u);
  EXPECT_TRUE(device->is(kAudioVendor, kAudioProduct));
  EXPECT_NE(device->status().mChannels.mSampleRate, 0u);
  // One change for the arrival; the earlier scan that found nothing reported none.
  EXPECT_EQ(mOwner.deviceChanges, 1);

  const AsioRegistry settings(kSettings);
  uint32_t stored = 0;
  EXPECT_TRUE(settings.readDWORD("CURRENT_DEV_DEVINST", stored, 0));
  // The registry holds the instance as an unsigned DWORD, so it is cast back to the signed type
  // before the comparison.
  EXPECT_EQ(static_cast<int32_t>(stored), device->instance());
  VLString name;
  EXPECT_TRUE(settings.readString("CURRENT_DEV_NAME", name, ""));
  EXPECT_STREQ(name.text(), "Audio One");

  unplug();
  pumpUntilHeard(4);
  EXPECT_EQ(mManager->deviceCount(), 0u);
  EXPECT_EQ(mManager->currentDevice(), nullptr);
  EXPECT_EQ(mOwner.deviceChanges, 2) << "the driver hears that its device went";
}

TEST_F(DeviceManagerSystemTest, TheStoredDeviceIsChosenAgainOrElseTheFirst) {
  // A failed ASSERT inside a helper returns only from the helper; this wrapper ends the test too.
  ASSERT_NO_FATAL_FAILURE(scanFirstAndSecond());
  const VLWinDevice* first = mManager->currentDevice();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->productName(), "First");
  int32_t secondInstance = 0;
  // The instance numbers aren't known beforehand, so 1 to 999 are tried until one finds a device
  // other than the first.
  for (int32_t instance = 1; instance < 1000 && secondInstance == 0; ++instance) {
    const VLWinDevice* device = mManager->findDevice(instance);
    if (device != nullptr && device != first) {
      secondInstance = instance;
    }
  }
  ASSERT_NE(secondInstance, 0);

  struct Case {
    const char* storedName;
    int32_t storedInstance;
    const char* chosen;
  };
  // First is what the manager picks without usable settings, so only a choice of Second proves
  // that the stored values were followed. An instance alone isn't enough: the stored name must
  // match as well.
  const Case cases[] = {
      {"Second", secondInstance, "Second"},  // by instance
      {"Second", 99999, "Second"},           // the same product under another instance
      {"Other", secondInstance, "First"},    // the instance is now another product
      {nullptr, secondInstance, "First"},    // a stored value missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedName != nullptr ? c.storedName : "<none>");
    // The order matters: the old manager is gone before the registry is cleared, so nothing it
    // stores can survive, and clearing before store() keeps the previous case's name out of the
    // case that has none.
    mManager.reset();
    machine::Registry::instance().clear();
    store(c.storedName, static_cast<uint32_t>(c.storedInstance));
    mManager = std::make_unique<VLDeviceManager>(mOwner, false);
    mManager->scanDevices(0, false);
    ASSERT_NE(mManager->currentDevice(), nullptr);
    EXPECT_STREQ(mManager->currentDevice()->productName(), c.chosen);
  }
}

TEST_F(DeviceManagerSystemTest, OnlyMessagesTheManagerIssuedReachTheDriver) {
  plug(namedDevice(u"Audio One"));
  createManager();
  mManager->scanDevices(0, false);
  VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr);
  const HWND window = mManager->window();

  // These are posted straight to the window, past postDeviceMessage. Neither a valid device
  // pointer nor a small number as lParam may get them through to the owner.
  PostMessageA(window, WM_DEVICE_RATE, 48000, reinterpret_cast<LPARAM>(device));
  PostMessageA(window, WM_DEVICE_RATE, 48000, 1);
  PostMessageA(window, WM_DEVICE_PERFORMANCE, 0, 0);
  pumpPosted();
  EXPECT_TRUE(mOwner.rates.empty());
  EXPECT_EQ(mOwner.performanceChanges, 0);

  // The same kinds of message issued by the manager do arrive, which shows that the silence above
  // came from the check on who issued them.
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RATE, 96000));
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_PERFORMANCE, 0));
  pumpPosted();
  EXPECT_EQ(mOwner.rates, std::vector<uint32_t>{96000});
  EXPECT_EQ(mOwner.performanceChanges, 1);
  PostMessageA(window, WM_DEVICE_RATE, 44100, 1);  // a token already used
  pumpPosted();
  EXPECT_EQ(mOwner.rates.size(), 1u);
  // The manager also refuses to issue a message that isn't one of its own.
  EXPECT_FALSE(mManager->postDeviceMessage(*device, WM_USER + 9, 0));
}

TEST_F(DeviceManagerSystemTest, RemovalOfTheOpenDeviceIsRefusedAndShortRecordsAreIgnored) {
  plug(namedDevice(u"Audio One"));
  createManager();
  mManager->scanDevices(0, false);
  const VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr);
  DEV_BROADCAST_DEVNODE_INTERFACE record{};
  record.dbcc_size = sizeof(record);
  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record.dbcc_devnode = static_cast<DWORD>(device->instance());
  const HWND window = mManager->window();
  // The record is captured by reference, so each call sends it with the fields as last changed.
  // SendMessageA returns the window procedure's own answer, which a posted message couldn't give.
  const auto ask = [&](WPARAM event) {
    return SendMessageA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record));
  };
  EXPECT_EQ(ask(DBT_DEVICEQUERYREMOVE), BROADCAST_QUERY_DENY);

  // Twelve bytes cover just the three DWORDs that begin every device broadcast record, so the
  // instance lies beyond the stated size although the memory behind it is filled in.
  record.dbcc_size = 12;
  EXPECT_NE(ask(DBT_DEVICEQUERYREMOVE), BROADCAST_QUERY_DENY);
  ask(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(mManager->deviceCount(), 1u) << "a record too short to hold an instance is not read";
  record.dbcc_size = sizeof(record);
  // The size is right again, but the type is no longer a device interface, so the removal must not
  // be matched to the open device.
  record.dbcc_devicetype = 0;
  ask(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_EQ(mManager->deviceCount(), 1u);
  EXPECT_NE(SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0), BROADCAST_QUERY_DENY);

  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // A well-formed query about an instance that isn't the current device's must not be denied.
  record.dbcc_devnode = static_cast<DWORD>(device->instance()) + 1000;
  EXPECT_NE(ask(DBT_DEVICEQUERYREMOVE), BROADCAST_QUERY_DENY);
  EXPECT_EQ(mManager->deviceCount(), 1u);
}

// A broken stream: the manager stops the current device, opens its stream file again, has the driver compare the
// device with its settings and, since streaming is wanted, starts it again.
TEST_F(DeviceManagerSystemTest, ARestartMessageStartsTheStreamAgain) {
  plug(namedDevice(u"Audio One"));
  createManager();
  mManager->scanDevices(0, false);
  VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(mManager->startDevice(false)) << log();
  ASSERT_TRUE(device->isStreaming());

  // Choosing the device has already raised the count, so the restart is measured from here.
  const int changesBefore = mOwner.deviceChanges;
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RESTART, 0));
  pumpPosted();
  EXPECT_TRUE(device->isStreaming()) << log();
  EXPECT_TRUE(device->isAsioOpen());
  EXPECT_EQ(device->countClients(), 1u) << "one stream file, opened again";
  EXPECT_EQ(mOwner.deviceChanges, changesBefore + 1) << "the driver compares the restarted device with its settings";

  // The device stays chosen, but streaming is no longer wanted. The second restart therefore opens
  // the stream file again and leaves the stream stopped.
  mManager->stopDevice();
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RESTART, 0));
  pumpPosted();
  EXPECT_FALSE(device->isStreaming()) << "streaming is no longer wanted";
  EXPECT_TRUE(device->isAsioOpen());
}

// A Trellis-compatible device restarts by being chosen again: the manager lets it go, selects it anew and has the
// driver start its stream as the host's start does, since streaming was wanted.
TEST_F(DeviceManagerSystemTest, ATrellisDeviceRestartsThroughTheDriversStart) {
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::zelm20);
  // Guards the premise of the test: a family that isn't Trellis-compatible would take the other
  // way of restarting.
  ASSERT_TRUE(DeviceIdentity(identity.idVendor, identity.idProduct, identity.bcdDevice).isTrellisCompatible());
  // SetUp bound the driver to a different hardware id, so this device needs a binding of its own.
  bind(hardwareId(identity.idVendor, identity.idProduct));
  plug(hardware::familyModel(hardware::FamilyKey::zelm20).device);
  createManager();
  mManager->scanDevices(0, false);
  VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr) << log();
  ASSERT_TRUE(mManager->startDevice(false)) << log();
  const int changesBefore = mOwner.deviceChanges;

  // tarvusb may report the stream's own restart as well; each report restarts it the same way.
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RESTART, 0));
  pumpPosted();
  // The number of restarts is read rather than assumed. Each one gives two device changes, so one
  // restart adds 2 to the count and two restarts add 4.
  const int restarts = mOwner.streamRestarts;
  EXPECT_GE(restarts, 1) << log();
  EXPECT_EQ(mManager->currentDevice(), device) << "chosen again";
  EXPECT_EQ(mOwner.deviceChanges, changesBefore + 2 * restarts) << "let go, then chosen, each time";
  EXPECT_FALSE(device->isStreaming()) << "stopped; the driver's start streams it again";

  // The baseline is the number of restarts so far; after the stop, a further message must leave
  // both it and the current device as they are.
  mManager->stopDevice();
  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RESTART, 0));
  pumpPosted();
  EXPECT_EQ(mOwner.streamRestarts, restarts) << "streaming is no longer wanted";
  EXPECT_EQ(mManager->currentDevice(), device);
}

// Without a host window the restart is the host's: the stream stops and nothing else happens.
TEST_F(DeviceManagerSystemTest, WithoutAWindowARestartOnlyStopsTheStream) {
  plug(namedDevice(u"Audio One"));
  // With true the manager works without a host window, and its scan lists devices but chooses
  // none, so the test has to choose one through switchDevice before it can start it.
  mManager = std::make_unique<VLDeviceManager>(mOwner, true);
  mManager->scanDevices(0, false);
  ASSERT_EQ(mManager->currentDevice(), nullptr) << "no device is chosen without a window";
  VLWinDevice* device = mManager->deviceAt(0);
  ASSERT_NE(device, nullptr) << log();
  ASSERT_TRUE(mManager->switchDevice(device, 1));
  ASSERT_TRUE(mManager->startDevice(false)) << log();
  const int changesBefore = mOwner.deviceChanges;

  ASSERT_TRUE(mManager->postDeviceMessage(*device, WM_DEVICE_RESTART, 0));
  pumpPosted();
  EXPECT_FALSE(device->isStreaming());
  // In contrast to the restart with a window, the driver is told nothing and the device stays
  // chosen.
  EXPECT_EQ(mOwner.deviceChanges, changesBefore);
  EXPECT_EQ(mOwner.streamRestarts, 0);
  EXPECT_EQ(mManager->currentDevice(), device);
}

// A removed device is closed and destroyed before the next one is chosen: when the driver hears of its new current
// device, the removed one's destructor has run.
TEST_F(DeviceManagerSystemTest, ARemovedDeviceIsGoneBeforeTheNextIsChosen) {
  ASSERT_NO_FATAL_FAILURE(scanFirstAndSecond());
  const VLWinDevice* first = mManager->currentDevice();
  ASSERT_NE(first, nullptr);
  ASSERT_STREQ(first->productName(), "First");
  char destructor[64];
  // The text is prepared while the device is alive. After the unplug the pointer must not be
  // followed; its printed value serves only to find the destructor's entry in the log.
  snprintf(destructor, sizeof destructor, "VLDeviceProxy(%p) destructor", static_cast<const void*>(first));
  bool goneWhenChosen = false;
  // Evaluated during the manager's call: checking the log after the pump could not tell whether
  // the destructor ran before or after the new choice.
  mOwner.onChange = [&] { goneWhenChosen = log().find(destructor) != std::string::npos; };

  gHeard = 0;
  unplug(0);
  pumpUntilHeard(2);
  ASSERT_NE(mManager->currentDevice(), nullptr);
  EXPECT_STREQ(mManager->currentDevice()->productName(), "Second");
  EXPECT_TRUE(goneWhenChosen) << log();
}

// A host thread that holds the current device keeps it: the window thread's removal waits until the host lets go,
// and only then closes and destroys the device.
TEST_F(DeviceManagerSystemTest, ARemovalWaitsForTheHostThreadHoldingTheDevice) {
  plug(namedDevice(u"Audio One"));
  createManager();
  mManager->scanDevices(0, false);
  ASSERT_NE(mManager->currentDevice(), nullptr) << log();
  // The flags give the order of events: the host sets holding, the releaser answers with release,
  // and the host then stores usable before released.
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<bool> usable{false};
  std::atomic<bool> released{false};
  const auto waitFor = [](const std::atomic<bool>& flag) {
    while (!flag.load()) {
      Sleep(1);
    }
  };
  HANDLE host = testkit::startThread([&]() -> DWORD {
    // The lease lasts until the thread function returns, so the device is held through the wait
    // and the checks that follow it.
    const VLDeviceManager::DeviceLease device(mManager.get());
    holding = true;
    waitFor(release);
    // Evaluated only after release, when the removal has had time to begin, so it would show a
    // device closed too early.
    usable = device && device->isOpen() && std::strcmp(device->productName(), "Audio One") == 0;
    released = true;
    return 0;
  });
  // A thread of its own is needed, because the test thread is inside the pump, held up by the
  // removal, and couldn't set release itself. The half second lets the removal reach the lease
  // first.
  HANDLE releaser = testkit::startThread([&]() -> DWORD {
    waitFor(holding);
    Sleep(500);
    release = true;
    return 0;
  });
  // Unplugging before the host has its lease would leave nothing for the removal to wait for.
  waitFor(holding);
  unplug();
  pumpUntilHeard(2);
  // Set while the lease was still held, so it must be true by the time the pump returns if the
  // removal really waited.
  EXPECT_TRUE(released.load()) << "the removal waited for the host";
  EXPECT_TRUE(usable.load()) << "the device was still open and alive while the host held it" << log();
  EXPECT_EQ(mManager->deviceCount(), 0u);
  EXPECT_EQ(mManager->currentDevice(), nullptr);
  // Both threads use local variables of this test by reference, so they must end before it
  // returns.
  testkit::joinThread(host);
  testkit::joinThread(releaser);
}

// tarvusb tells every client of a channel-map change: the device's notification thread reads the map again and posts
// the manager's notification; a performance change while nothing streams posts nothing.
TEST_F(DeviceManagerSystemTest, TheNotificationThreadReadsANewChannelMapAndPostsIt) {
  const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::spanholt1);
  bind(hardwareId(identity.idVendor, identity.idProduct));
  plug(hardware::familyModel(hardware::FamilyKey::spanholt1).device);
  createManager();
  mManager->scanDevices(0, false);
  VLWinDevice* device = mManager->currentDevice();
  ASSERT_NE(device, nullptr) << log();
  // Empties the queue, so that the list collected below holds only what the two requests caused.
  pumpPosted();

  // Sent first and with nothing streaming, so a message wrongly posted for it would show up in the
  // list beside the channel map's.
  DispatchRecord performance{};
  performance.mCode = 11;
  performance.setWord(1, 2);
  performance.setWord(2, 2);
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(device->controlHandle(), VLIOCTL_DISPATCH, &performance, sizeof performance,
                              &performance, sizeof performance, &bytes, nullptr));
  DispatchRecord map{};
  map.mCode = 44;
  VostrelChannelMap routes{};
  for (size_t i = 0; i < 16; ++i) {
    routes.mRoutes[i] = 0xFF;
  }
  routes.mRoutes[0] = 0xA1;
  routes.mRoutes[8] = 0x21;
  // The record's words are filled from index 1: route 0 goes to word 1, route 8 to word 9 and
  // route 15 to word 16.
  for (size_t i = 0; i < 16; ++i) {
    map.setWord(i + 1, routes.mRoutes[i]);
  }
  ASSERT_TRUE(DeviceIoControl(device->controlHandle(), VLIOCTL_DISPATCH, &map, sizeof map, &map, sizeof map, &bytes,
                              nullptr))
      << log();
  // The notification thread works at its own pace; the pause gives it time to read the map and
  // post, and also gives an unwanted message time to appear.
  sleepMs(300);

  std::vector<std::pair<UINT, WPARAM>> posted;
  MSG message;
  // Only the manager's window is read, so the probe's own messages don't enter the list. Each
  // message is noted and then dispatched, so that the owner's count below is meaningful.
  while (PeekMessageA(&message, mManager->window(), 0, 0, PM_REMOVE)) {
    posted.emplace_back(message.message, message.wParam);
    DispatchMessageA(&message);
  }
  EXPECT_EQ(posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_DEVICE_NOTIFICATION, 0x4000}})) << log();
  EXPECT_EQ(mOwner.performanceChanges, 0);
  ChannelEnableFlags expected{};
  // The expected flags are computed from the routes that were sent and the device's identity, then
  // compared with what the device holds after its thread read the map again.
  routes.toEnableFlags(DeviceIdentity(identity.idVendor, identity.idProduct, identity.bcdDevice), expected);
  const ChannelEnableFlags active = device->activeChannels();
  EXPECT_EQ(std::memcmp(&active, &expected, sizeof expected), 0);
}

}  // namespace
}  // namespace systest
