// tarvusb's removal and power handling on the machine: remove queries, orderly and surprise removal with client
// files left open, and system sleep with the device rebuilt after it; every sequence ends with the driver unloaded
// by the plug and play manager under the verifier's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/DescriptorBuilder.h"
#include "machine/Process.h"
#include "nt/DeviceInstances.h"
#include "nt/DevicePower.h"
#include "nt/KeTime.h"
#include "nt/KeWait.h"
#include "pnp/PowerRequest.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Handles.h"

namespace systest {
namespace {

using Token = machine::Process::Token;

class TarvusbRemovalPowerTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    bind(u"USB\\VID_1235&PID_8211");
    mDevice = plug(audioInterface());
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    mProcess = machine::Process::create(Token::standardUser);
  }

  void TearDown() override {
    mProcess.reset();
    unplug();
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << "the driver stays loaded after its last device";
    SystemMachine::TearDown();
  }

  // Opens the device's interface in the test's client process: the handle, or INVALID_HANDLE_VALUE.
  HANDLE open() {
    const std::u16string path = tarvikInterfacePath();
    if (path.empty()) {
      return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    testkit::runIn(mProcess, [&] {
      handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    });
    return handle;
  }

  void close(HANDLE handle) {
    testkit::runIn(mProcess, [&] { EXPECT_TRUE(CloseHandle(handle)); });
  }

  // Opening and closing a file works on the device now.
  void expectWorking() {
    HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << log();
    close(handle);
  }

  void requestDevicePower(DEVICE_POWER_STATE state) {
    POWER_STATE power;
    power.DeviceState = state;
    ASSERT_EQ(PoRequestPowerIrp(mDevice, IRP_MN_SET_POWER, power, nullptr, nullptr, nullptr), STATUS_PENDING);
    manager().waitForIdle();
  }

  // Waits until the port's device came back with a new PDO and is started; that PDO.
  PDEVICE_OBJECT waitForRebuild() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const PDEVICE_OBJECT current = physicalDevice();
      if (current != nullptr && current != mDevice && manager().state(current) == pnp::DeviceState::started) {
        return current;
      }
      sleepMs(20);
      manager().waitForIdle();
    }
    return nullptr;
  }

  // Every request the manager sent to the device was answered.
  void expectNothingPending(PDEVICE_OBJECT device) {
    for (const pnp::PnpRecord& record : manager().journal().records()) {
      if (record.physicalDevice == device) {
        EXPECT_NE(record.status, STATUS_PENDING) << record.text;
      }
    }
  }

  std::vector<std::string> requests() { return manager().journal().textsFor(mDevice); }
  static std::size_t count(std::string_view text) { return machine::LogSink::instance().count(text); }

  PDEVICE_OBJECT mDevice = nullptr;
  std::shared_ptr<machine::Process> mProcess;
};

TEST_F(TarvusbRemovalPowerTest, RebalanceIsRefusedAndTheDeviceWorksAfterwards) {
  HANDLE handle = open();
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  manager().rebalance(mDevice);
  manager().waitForIdle();
  EXPECT_TRUE(contains(requests(), "CANCEL_STOP_DEVICE"));
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
  close(handle);
  expectWorking();
}

TEST_F(TarvusbRemovalPowerTest, QueryRemoveThenCancelRemoveLeavesAWorkingDevice) {
  struct Case {
    const char* name;
    bool fileOpen;
    LONGLONG waitedMs;  // the query waits for the requests in flight, at most 2000 ms
  };
  const Case cases[] = {{"idle", false, 0}, {"with an open file", true, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE handle = c.fileOpen ? open() : nullptr;
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const machine::Ticks started = now();
    EXPECT_EQ(sendPnp(mDevice, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_GE(now() - started, c.waitedMs * testkit::kTicksPerMs);
    EXPECT_LT(now() - started, (c.waitedMs + 100) * testkit::kTicksPerMs);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE) << "a remove is pending";
    EXPECT_EQ(sendPnp(mDevice, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
    expectWorking();
    if (c.fileOpen) {
      close(handle);
    }
  }
}

TEST_F(TarvusbRemovalPowerTest, OrderlyRemovalOfAnIdleDeviceWaitsForNothing) {
  EXPECT_EQ(hubPort().interfaceReferences(), 1) << "the bus interface read at start";
  const machine::Ticks started = now();
  manager().remove(mDevice);
  manager().waitForIdle();
  EXPECT_EQ(hubPort().interfaceReferences(), 0) << "given back when the device object went";
  EXPECT_TRUE(contains(requests(), "QUERY_REMOVE_DEVICE"));
  EXPECT_TRUE(contains(requests(), "REMOVE_DEVICE"));
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::removed);
  EXPECT_LT(now() - started, 2000 * testkit::kTicksPerMs);
  EXPECT_FALSE(manager().isLoaded(kTarvusb));
  EXPECT_EQ(count("I/O count still"), 0u) << log();
}

// A client keeps its file open through the removal: the device is deleted after ten waits of 2000 ms all the same,
// and the file's later requests, cleanup and close find a removed device without touching freed memory.
TEST_F(TarvusbRemovalPowerTest, RemovalWithAnOpenFileDeletesTheDeviceAndTheCloseComesLater) {
  struct Case {
    const char* name;
    bool surprise;
  };
  for (const Case c : {Case{"surprise removal", true}, Case{"orderly removal", false}}) {
    SCOPED_TRACE(c.name);
    if (manager().state(mDevice) != pnp::DeviceState::started) {
      mDevice = plug(audioInterface());
      ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    }
    machine::LogSink::instance().clear();
    HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const machine::Ticks started = now();
    if (c.surprise) {
      unplug();
    } else {
      manager().remove(mDevice);
      manager().waitForIdle();
    }
    EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::removed);
    EXPECT_GE(now() - started, 20000 * testkit::kTicksPerMs);
    EXPECT_EQ(count("VLKernelDevice::finalize I/O count still 1, deleting the device"), 1u) << log();
    EXPECT_TRUE(manager().isLoaded(kTarvusb)) << "the deleted device object is still referenced by the file";

    testkit::runIn(mProcess, [&] {
      char buffer[8] = {};
      DWORD returned = 0;
      EXPECT_FALSE(
          DeviceIoControl(handle, 0x220000, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned, nullptr));
    });
    close(handle);
    manager().waitForIdle();
    EXPECT_GE(count("on a removed device"), 3u) << "device control, cleanup and close";
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << "the last reference went: the driver is unloaded";
    EXPECT_EQ(count("ALERT"), 0u) << log();
  }
}

// Clients that keep their files open while the device goes: the removal waits its ten times 2000 ms, and the
// clients' threads send device controls and close their files right through the teardown that follows. No
// request may meet the device model, the shared block or the children while they are freed, and none may be
// inside the driver when the device object is deleted; each round ends with the driver unloaded.
TEST_F(TarvusbRemovalPowerTest, ClientsClosingAndSendingThroughTheTeardownNeverMeetAFreedDevice) {
  constexpr int kRounds = 200;
  constexpr int kClients = 4;
  constexpr machine::Ticks kRemovalWaitMs = 20000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (manager().state(mDevice) != pnp::DeviceState::started) {
      mDevice = plug(audioInterface());
      ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    }
    machine::LogSink::instance().clear();
    HANDLE handles[kClients];
    for (HANDLE& handle : handles) {
      handle = open();
      ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    // Each client is busy from a little before the teardown until its own end, then closes its file.
    const machine::Ticks removal = testkit::nowMs();
    const machine::Ticks busyFrom = removal + kRemovalWaitMs - 40 + (round % 10) * 7;
    HANDLE threads[kClients];
    testkit::runIn(mProcess, [&] {
      for (int client = 0; client < kClients; ++client) {
        const HANDLE handle = handles[client];
        const machine::Ticks closeAt = busyFrom + 20 + client * 120 + (round % 7) * 9;
        threads[client] = testkit::startThread([=] {
          while (testkit::nowMs() < busyFrom) {
            sleepMs(busyFrom - testkit::nowMs() > 200 ? 200 : 1);
          }
          while (testkit::nowMs() < closeAt) {
            char buffer[8] = {};
            DWORD returned = 0;
            DeviceIoControl(handle, 0x220000, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned, nullptr);
            sleepMs(1);
          }
          CloseHandle(handle);
          return DWORD{0};
        });
      }
    });
    unplug();
    testkit::runIn(mProcess, [&] {
      for (HANDLE thread : threads) {
        testkit::joinThread(thread);
      }
    });
    manager().waitForIdle();
    EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::removed);
    EXPECT_FALSE(manager().isLoaded(kTarvusb)) << "every file closed: the driver is unloaded";
    ASSERT_EQ(count("ALERT"), 0u) << log();
  }
}

TEST_F(TarvusbRemovalPowerTest, SleepAndWakeRebuildsTheDevice) {
  manager().sleepAndWake();
  manager().waitForIdle();
  const std::vector<std::string> sent = requests();
  for (const char* text : {"SET_POWER S3", "SET_POWER D3", "SET_POWER S0", "SET_POWER D0"}) {
    EXPECT_TRUE(contains(sent, text)) << text;
  }
  expectNothingPending(mDevice);
  const PDEVICE_OBJECT rebuilt = waitForRebuild();
  ASSERT_NE(rebuilt, nullptr) << log();
  // The old stack was removed; its device object's memory may serve the new one, so addresses prove nothing.
  EXPECT_TRUE(contains(requests(), "REMOVE_DEVICE"));
  EXPECT_NE(manager().topOf(rebuilt), nullptr);
  EXPECT_EQ(count("IoCallDriver cycle port returned :00000000"), 1u) << log();
  EXPECT_EQ(count("I/O count still"), 0u) << "the low-power count was given back";
  EXPECT_EQ(nt::enabledDeviceInterfaces(kTarvikInterfaceClass).size(), 1u);
  mDevice = rebuilt;
  expectWorking();
}

TEST_F(TarvusbRemovalPowerTest, LowPowerStaysGiveBackOneCountEach) {
  struct Case {
    const char* name;
    std::vector<DEVICE_POWER_STATE> states;
    std::size_t cycles;
  };
  const Case cases[] = {
      {"D0 without a prior low-power state", {PowerDeviceD0}, 0},
      {"two low-power states in a row", {PowerDeviceD2, PowerDeviceD3, PowerDeviceD0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::LogSink::instance().clear();
    const PDEVICE_OBJECT fdo = manager().topOf(mDevice);
    for (const DEVICE_POWER_STATE state : c.states) {
      requestDevicePower(state);
    }
    if (c.cycles == 0) {
      sleepMs(200);
      manager().waitForIdle();
      EXPECT_EQ(nt::detail::announcedPowerState(fdo), PowerDeviceD0);
    } else {
      // The cycle runs in the work thread, after the D0 request is done.
      const PDEVICE_OBJECT rebuilt = waitForRebuild();
      ASSERT_NE(rebuilt, nullptr) << log();
      mDevice = rebuilt;
    }
    EXPECT_EQ(count("before IoCallDriver cycle port"), c.cycles) << log();
    EXPECT_EQ(count("I/O count still"), 0u) << "the removed device's count reached 0";
    expectWorking();
  }
}

TEST_F(TarvusbRemovalPowerTest, FailedCycleAtD0ReportsAHardwareFailureInsteadOfRefusingOpens) {
  controller().port(0).setCycleFailure(STATUS_UNSUCCESSFUL);
  manager().sleepAndWake();
  manager().waitForIdle();
  sleepMs(200);
  manager().waitForIdle();
  EXPECT_EQ(count("IoCallDriver cycle port returned :C0000001"), 1u) << log();
  EXPECT_EQ(physicalDevice(), mDevice) << "the device stays as it is";
  expectWorking();
  EXPECT_EQ(count("called while power down"), 0u);
}

}  // namespace
}  // namespace systest
