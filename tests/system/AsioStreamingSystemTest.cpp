// A host streaming through the ASIO driver over the probe build of tarvusb, whose periods are driven by hand: the
// audio thread that tarvusb wakes runs one buffer switch per host buffer, stop ends them, and another process
// rewriting the shared input block's geometry (through a kernel alias: clients' views are read-only) neither faults
// the driver nor stops its stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProbeEntry.h"
#include "SharedBlockRewriter.h"
#include "SystemDevices.h"
#include "SystemMachine.h"
#include "VLAsioDriver.h"
#include "asio/AsioTestHost.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "machine/AddressSpace.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/GuardedAccess.h"
#include "testing/KernelAlias.h"
#include "testing/MachineThreads.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"

namespace systest {
namespace {

constexpr char kProbe[] = "tarvusbprobe";
constexpr int32_t kFrames = 256;
constexpr DWORD kSwitchWaitMs = 1000;

using ProbeStreamPeriod = NTSTATUS (*)(PDEVICE_OBJECT functionDevice, ULONG frames);

class AsioStreamingSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kProbe, TARVUSB_PROBE_IMAGE);
    bind(u"USB\\VID_1235&PID_8211", kProbe);
    mDevice = plug(audioInterface());
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    auto* driver = new VLAsioDriver(nullptr);
    driver->AddRef();
    mHost.adopt(driver);
    ASSERT_EQ(mHost.driver()->init(nullptr), ASIOTrue);
    ASSERT_EQ(mHost.createBuffers(2, 2, kFrames), ASE_OK) << log();
    ASSERT_EQ(mHost.driver()->start(), ASE_OK);
    period(kFrames);  // tarvusb attaches the stream file at a period's start
  }

  void TearDown() override {
    if (mHost.driver() != nullptr) {
      mHost.driver()->stop();
      mHost.driver()->disposeBuffers();
      EXPECT_EQ(mHost.unload(), 0u);
    }
    if (physicalDevice() != nullptr) {
      unplug();
    }
    SystemMachine::TearDown();
  }

  void period(ULONG frames) {
    const auto call = probeEntry<ProbeStreamPeriod>("tarvusbProbeStreamPeriod");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(manager().topOf(mDevice), frames), STATUS_SUCCESS);
  }

  PDEVICE_OBJECT mDevice = nullptr;
  asiohost::AsioTestHost mHost;
};

TEST_F(AsioStreamingSystemTest, EachPeriodOfAHostBufferRunsOneBufferSwitch) {
  for (size_t count = 1; count <= 8; ++count) {
    period(kFrames);
    ASSERT_TRUE(mHost.waitForSwitches(count, kSwitchWaitMs)) << count << log();
  }
  EXPECT_FALSE(mHost.waitForSwitches(9, 20)) << "no switch without a period";
  const std::vector<asiohost::AsioTestHost::Switch> switches = mHost.switches();
  ASSERT_EQ(switches.size(), 8u);
  for (size_t i = 0; i < switches.size(); ++i) {
    EXPECT_EQ(switches[i].index, static_cast<int32_t>(i % 2)) << "the halves alternate";
    EXPECT_TRUE(switches[i].withTime);
    EXPECT_EQ(switches[i].samplePosition, (i + 1) * kFrames);
    EXPECT_EQ(switches[i].sampleRate, 44100.0);
  }

  period(kFrames / 2);
  EXPECT_FALSE(mHost.waitForSwitches(9, 20)) << "half a buffer is not enough";
  period(kFrames / 2);
  EXPECT_TRUE(mHost.waitForSwitches(9, kSwitchWaitMs));

  ASSERT_EQ(mHost.driver()->stop(), ASE_OK);
  period(kFrames);
  EXPECT_FALSE(mHost.waitForSwitches(10, 20)) << "stopped";
}

// The driver reads the ring through the geometry it took at start: rewritten geometry words change nothing.
TEST_F(AsioStreamingSystemTest, AnotherProcessRewritingTheRingGeometryLeavesTheStreamRunning) {
  period(kFrames);
  ASSERT_TRUE(mHost.waitForSwitches(1, kSwitchWaitMs)) << log();
  SharedBlockRewriter rewriter(tarvikInterfacePath());
  ASSERT_TRUE(rewriter.mapped());
  rewriter.start(false);
  for (size_t more = 1; more <= 30; ++more) {
    period(kFrames);
    ASSERT_TRUE(mHost.waitForSwitches(1 + more, kSwitchWaitMs)) << more;
  }
  rewriter.stop();
  period(kFrames);
  EXPECT_TRUE(mHost.waitForSwitches(32, kSwitchWaitMs));
}

// With its write position rewritten too, the driver reads nothing it cannot trust: it may miss buffers while the
// words are garbage, never faults, and stops, disposes and goes as a host asks.
TEST_F(AsioStreamingSystemTest, RewrittenPositionsNeverFaultAndTheHostStillStops) {
  period(kFrames);
  ASSERT_TRUE(mHost.waitForSwitches(1, kSwitchWaitMs)) << log();
  SharedBlockRewriter rewriter(tarvikInterfacePath());
  ASSERT_TRUE(rewriter.mapped());
  rewriter.start(true);
  for (int round = 0; round < 50; ++round) {
    period(kFrames);
  }
  rewriter.stop();
  for (int round = 0; round < 4; ++round) {
    period(kFrames);
  }
  EXPECT_EQ(mHost.driver()->stop(), ASE_OK);
  EXPECT_EQ(mHost.driver()->disposeBuffers(), ASE_OK);
  EXPECT_EQ(mHost.unload(), 0u);
}

// A client writing into its view of the shared block meets an access violation each time; the driver's buffer
// switches go on in step, their sample positions unmoved.
TEST_F(AsioStreamingSystemTest, AClientsWritesIntoTheSharedBlockFaultAndTheStreamRunsOn) {
  period(kFrames);
  ASSERT_TRUE(mHost.waitForSwitches(1, kSwitchWaitMs)) << log();
  SharedBlockRewriter client(tarvikInterfacePath());
  ASSERT_TRUE(client.mapped());
  for (size_t more = 1; more <= 8; ++more) {
    client.expectWritesRefused();
    period(kFrames);
    ASSERT_TRUE(mHost.waitForSwitches(1 + more, kSwitchWaitMs)) << more;
  }
  const std::vector<asiohost::AsioTestHost::Switch> switches = mHost.switches();
  ASSERT_EQ(switches.size(), 9u);
  for (size_t i = 0; i < switches.size(); ++i) {
    EXPECT_EQ(switches[i].samplePosition, (i + 1) * kFrames);
  }
}

}  // namespace
}  // namespace systest
