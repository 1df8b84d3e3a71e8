// tarvusb on the machine: loaded from its service key, a device plugged, started, rebalanced and unplugged, and
// the driver unloaded by the plug and play manager with the verifier's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "nt/DriverContext.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "nt/ObjectAttributes.h"
#include "nt/ObjectManager.h"
#include "nt/RtlRegistry.h"
#include "nt/SystemThreads.h"
#include "testing/SystemThread.h"

namespace systest {
namespace {

// Drives the driver from load to unload and checks what each stage leaves behind. The tests plug
// one audio interface, let the plug and play manager build its stack, and unplug it again. The
// outcome is read from outside the driver: the manager's device state and request journal, the
// driver's log text, its system threads and the registry. The registry helpers work through kernel
// calls on absolute paths, and registry input has to be in place before the driver is loaded or
// the device plugged.
const std::u16string kServiceKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb";
const std::u16string kParametersKey = u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\Parameters";

// Returns a handle the caller must close with ZwClose, or nullptr on any failure. The
// UNICODE_STRING only points into path, so path must stay alive during the call. With create set,
// a key that already exists is simply opened, but a missing parent makes the call fail, which is
// why createKeys goes level by level.
HANDLE openKey(const std::u16string& path, bool create) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE key = nullptr;
  const NTSTATUS status = create ? ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr)
                                 : ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes);
  return NT_SUCCESS(status) ? key : nullptr;
}

bool keyExists(const std::u16string& path) {
  HANDLE key = openKey(path, false);
  if (key != nullptr) {
    ZwClose(key);
  }
  return key != nullptr;
}

// Creates each missing key from "\REGISTRY\Machine\System" down to path.
void createKeys(const std::u16string& path) {
  // The search starts at 1 to skip the leading backslash, so the first prefix is "\REGISTRY" (end
  // = 9) and the next "\REGISTRY\Machine" (end = 17). After the last separator end is npos, substr
  // then yields the whole path, and the loop stops only once that key is created too.
  for (std::size_t end = path.find(u'\\', 1);; end = path.find(u'\\', end + 1)) {
    HANDLE key = openKey(path.substr(0, end), true);
    if (key != nullptr) {
      ZwClose(key);
    }
    if (end == std::u16string::npos) {
      break;
    }
  }
  // A prefix that could not be opened is passed over above; what counts is that the full path
  // exists at the end.
  ASSERT_TRUE(keyExists(path));
}

void writeDword(const std::u16string& key, const char16_t* name, ULONG value) {
  ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, key.c_str(), name, REG_DWORD, &value, sizeof(value)),
            STATUS_SUCCESS);
}

ULONG readDword(const std::u16string& key, const char16_t* name) {
  // Starts at a value no test expects, so a failed read cannot pass for a stored 0.
  ULONG value = 0xFFFFFFFF;
  // The second, zeroed entry ends the table.
  RTL_QUERY_REGISTRY_TABLE table[2] = {};
  // DIRECT stores the data straight into EntryContext without a callback, and REQUIRED turns a
  // missing value into an error instead of a silent skip.
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
  table[0].Name = const_cast<PWSTR>(name);
  table[0].EntryContext = &value;
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, key.c_str(), table, nullptr, nullptr), STATUS_SUCCESS);
  return value;
}

class TarvusbLifecycleTest : public SystemMachine {
 protected:
  // Nothing is plugged here, so a test can still prepare the registry or hold the driver's threads
  // before its device arrives.
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
  }

  // Identifies the driver by the address of its plug and play dispatch routine, which lies in its
  // own code. The driver has to be loaded when this is called, because its driver object is read.
  nt::DriverId tarvusb() {
    const PDRIVER_OBJECT driver = manager().driverObject(kTarvusb);
    EXPECT_NE(driver, nullptr);
    return nt::attributeCall(reinterpret_cast<const void*>(driver->MajorFunction[IRP_MJ_PNP]));
  }

  // The kernel priorities of the driver's system threads that run now.
  std::vector<int> threadPriorities() {
    std::vector<int> priorities;
    for (const auto& thread : nt::detail::systemThreadsOf(tarvusb())) {
      priorities.push_back(thread->kernelPriority());
    }
    return priorities;
  }

  static bool logged(std::string_view text) { return machine::LogSink::instance().contains(text); }
  std::vector<std::string> requestsTo(PDEVICE_OBJECT device) { return manager().journal().textsFor(device); }
};

TEST_F(TarvusbLifecycleTest, PluggedDeviceStartsAndUnplugLeavesNothing) {
  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  const PDEVICE_OBJECT fdo = manager().topOf(device);
  ASSERT_NE(fdo, nullptr);
  EXPECT_EQ(fdo->DeviceType, 0x8002u);
  EXPECT_TRUE(logged("***** UsbDriver Tarvik USB ASIO driver (USB) 2.9.93.1 built:Apr  1 2019 - 20:48:16"));
  sleepMs(10);
  const std::vector<int> priorities = threadPriorities();
  EXPECT_EQ(priorities.size(), 3u) << "main thread, work thread, real-time thread";
  // The real-time thread is recognised by its priority, 24; exactly one thread may have it.
  EXPECT_EQ(std::count(priorities.begin(), priorities.end(), 24), 1);

  unplug();
  EXPECT_EQ(manager().state(device), pnp::DeviceState::removed);
  const std::vector<std::string> requests = requestsTo(device);
  EXPECT_TRUE(contains(requests, "SURPRISE_REMOVAL"));
  EXPECT_TRUE(contains(requests, "REMOVE_DEVICE"));
  EXPECT_TRUE(logged("IRP_MN_SURPRISE_REMOVAL"));
  EXPECT_TRUE(logged("**IRP_MN_REMOVE_DEVICE**"));
  // The manager unloaded the driver with its last device: the verifier found no device object, pool, MDL,
  // thread or interface left.
  EXPECT_FALSE(manager().isLoaded(kTarvusb));
  EXPECT_TRUE(logged("UNLOAD Tarvik USB ASIO driver (USB) 2.9.93.1 built:Apr  1 2019 - 20:48:16"));
  EXPECT_FALSE(logged("ALERT")) << log();
}

TEST_F(TarvusbLifecycleTest, RebalanceLeavesTheRealTimeThreadRunning) {
  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  manager().rebalance(device);
  // The rebalance has to settle before the journal and the state are read.
  manager().waitForIdle();
  // The started device refuses the stop query (its base count, the lock's and the query's own are above 2).
  const std::vector<std::string> requests = requestsTo(device);
  EXPECT_TRUE(contains(requests, "QUERY_STOP_DEVICE"));
  EXPECT_TRUE(contains(requests, "CANCEL_STOP_DEVICE"));
  EXPECT_EQ(manager().state(device), pnp::DeviceState::started);
  sleepMs(10);
  const std::vector<int> priorities = threadPriorities();
  // A count of 1 rules out both a thread lost in the refused stop and a second one started beside
  // it.
  EXPECT_EQ(std::count(priorities.begin(), priorities.end(), 24), 1);
  unplug();
  EXPECT_FALSE(manager().isLoaded(kTarvusb));
}

TEST_F(TarvusbLifecycleTest, DriverSetupActiveDeletesTheParametersTree) {
  // Three levels below Parameters plus a sibling branch: a registry key with subkeys cannot be
  // deleted, so the driver must work from the leaves upwards and cover more than one branch.
  const std::u16string deep = kParametersKey + u"\\MME\\Deep\\Deeper";
  createKeys(deep);
  writeDword(deep, u"Value", 1);
  createKeys(kParametersKey + u"\\Other");
  // Must be written before loadDriver, since the deletion is checked right after the load, with no
  // device plugged yet.
  writeDword(kServiceKey, u"DRIVERSETUPACTIVE", 1);
  ASSERT_EQ(manager().loadDriver(kTarvusb), STATUS_SUCCESS);
  EXPECT_FALSE(keyExists(deep));
  EXPECT_FALSE(keyExists(kParametersKey + u"\\Other"));
  // The test writes no value of this name, so Check = 0 under MME comes from the driver, while the
  // keys below MME are gone.
  EXPECT_EQ(readDword(kParametersKey + u"\\MME", u"Check"), 0u);

  const PDEVICE_OBJECT device = plug(audioInterface());
  ASSERT_EQ(manager().state(device), pnp::DeviceState::started) << log();
  EXPECT_TRUE(logged("mDriverSetupActive:1"));
  // The test wrote 1 above; the driver has put it back to 0 by the time the device is started.
  EXPECT_EQ(readDword(kServiceKey, u"DRIVERSETUPACTIVE"), 0u);
  EXPECT_EQ(readDword(kServiceKey, u"DRIVERSETUP_REENUM"), 0u);
  unplug();
}

TEST_F(TarvusbLifecycleTest, MainThreadThatNeverRunsItsLoopFailsTheDevice) {
  ASSERT_EQ(manager().loadDriver(kTarvusb), STATUS_SUCCESS);
  // Taken while the driver is loaded and kept, because the releaser thread and the thread check
  // after the failed plug both need it.
  const nt::DriverId driver = tarvusb();
  // The hold must be set before plug(), as the main thread is created during AddDevice.
  nt::detail::holdSystemThreadStarts(driver, true);
  // Lets the held main thread go once AddDevice gave up on it, so that AddDevice can join it.
  testkit::SystemThread releaser([driver] {
    while (!machine::LogSink::instance().contains("timeout\n")) {
      sleepMs(100);
    }
    nt::detail::holdSystemThreadStarts(driver, false);
  });
  const machine::Ticks started = machine::Clock::now();
  const PDEVICE_OBJECT device = plug(audioInterface());
  releaser.join();
  // The 100 numbered waits checked below take at least 10000 ms together, which is 100 ms for
  // each.
  EXPECT_GE(machine::Clock::now() - started, 10000 * testkit::kTicksPerMs);
  EXPECT_EQ(machine::LogSink::instance().count("wait for main thread..."), 100u);
  // The line end matters: without it "...1" would also match "...10" and "...100".
  EXPECT_TRUE(logged("wait for main thread...1\n"));
  EXPECT_TRUE(logged("wait for main thread...100\n"));
  EXPECT_NE(manager().state(device), pnp::DeviceState::started);
  // The failed AddDevice leaves no device object on the stack, and the check after it shows that
  // the released main thread has ended as well.
  EXPECT_EQ(manager().topOf(device), nullptr);
  EXPECT_TRUE(nt::detail::systemThreadsOf(driver).empty());
  unplug();
}

}  // namespace
}  // namespace systest
