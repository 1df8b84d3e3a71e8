// tarvwdm on a machine: the plug and play manager loads it on tarvusb's audio child of a simulated device, and the
// system sound service finds its filters, negotiates formats and runs its streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "SystemDevices.h"
#include "SystemMachine.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "ks/SoundService.h"
#include "machine/Process.h"
#include "testing/MachineThreads.h"

namespace systest {
namespace {

constexpr char kTarvwdm[] = "tarvwdm";

class WdmAudioSystemTest : public SystemMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    manager().installDriver(kTarvwdm, TARVWDM_IMAGE);
    bind(u"MEDIA\\TARVIKAUDIOADAPTER", kTarvwdm);
    mFamily = hardware::familyModel(hardware::FamilyKey::classCompliant);
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(hardware::FamilyKey::classCompliant);
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", identity.idVendor, identity.idProduct);
    bind(machine::widen(id));
    mDevice = plug(mFamily.device);
    ASSERT_EQ(manager().state(mDevice), pnp::DeviceState::started) << log();
    for (PDEVICE_OBJECT child : manager().childrenOf(mDevice)) {
      if (manager().serviceOf(child) == kTarvwdm) {
        mAudioChild = child;
      }
    }
    ASSERT_NE(mAudioChild, nullptr) << log();
    ASSERT_EQ(manager().state(mAudioChild), pnp::DeviceState::started) << log();
  }

  void TearDown() override {
    if (physicalDevice() != nullptr) {
      unplug();
    }
    EXPECT_FALSE(manager().isLoaded(kTarvwdm)) << "unloaded with its device";
    SystemMachine::TearDown();
  }

  // Runs body in a thread of the sound service's process.
  void inService(const std::function<void(ks::SoundService&)>& body) {
    testkit::runIn(mService, [&] {
      ks::SoundService service;
      body(service);
    });
  }

  hardware::FamilyModel mFamily;
  PDEVICE_OBJECT mDevice = nullptr;
  PDEVICE_OBJECT mAudioChild = nullptr;
  std::shared_ptr<machine::Process> mService = machine::Process::create();
};

TEST_F(WdmAudioSystemTest, TheServiceFindsBothFiltersAndTheirPhysicalConnections) {
  EXPECT_TRUE(machine::LogSink::instance().contains("LOAD DriverEntry (MME/KS/WDM) 2.9.93.1"));
  inService([](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    EXPECT_EQ(service.discovery().wave, u"Wave");
    EXPECT_EQ(service.discovery().topology, u"Topology");
    EXPECT_TRUE(service.discovery().renderReachesTopology);
    EXPECT_TRUE(service.discovery().captureComesFromTopology);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    ASSERT_EQ(service.negotiate(false, 48000, &format), STATUS_SUCCESS) << log();
    EXPECT_EQ(format.DataFormat.FormatSize, 104u);
    EXPECT_EQ(format.WaveFormatExt.Format.nSamplesPerSec, 48000u);
    ASSERT_EQ(service.open(false, format), STATUS_SUCCESS);
    ASSERT_EQ(service.negotiate(true, 48000, &format), STATUS_SUCCESS);
    ASSERT_EQ(service.open(true, format), STATUS_SUCCESS);
    EXPECT_EQ(service.setState(false, KSSTATE_PAUSE), STATUS_SUCCESS);
    service.close();
  });
}

TEST_F(WdmAudioSystemTest, RunningTheStreamsAttachesTheAdapterAndTheDeviceStreams) {
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  const UCHAR out = mFamily.role(hardware::EndpointUse::audioOut)->address;
  inService([](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    for (const bool capture : {false, true}) {
      KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
      ASSERT_EQ(service.negotiate(capture, 44100, &format), STATUS_SUCCESS);
      ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    sleepMs(200);
    service.close();
  });
  EXPECT_GT(streams->totals(out).packets, 0u) << "the attach started the device's streams";
}

// A known signal played through the render stream reaches the device's OUT packets bit-exact (24-bit samples from
// the service, the device's 16-bit format on the wire), and the capture stream delivers input.
TEST_F(WdmAudioSystemTest, RenderedAudioReachesTheDeviceBitExactAndCaptureDeliversInput) {
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  const UCHAR out = mFamily.role(hardware::EndpointUse::audioOut)->address;
  streams->setFormat(out, {2, 2});
  std::vector<BYTE> audio(44100 / 2 * 6);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    audio[i] = static_cast<BYTE>(1 + i % 251);
  }
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    for (const bool capture : {false, true}) {
      KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
      ASSERT_EQ(service.negotiate(capture, 44100, &format), STATUS_SUCCESS);
      ASSERT_EQ(format.WaveFormatExt.Format.nBlockAlign, 6u) << "stereo, 24 bits";
      ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
    }
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(4096, 2000));
    captured = service.captured().size();
    service.close();
  });
  std::vector<ULONG> expected;
  for (std::size_t at = 0; at + 3 <= audio.size(); at += 3) {
    expected.push_back(static_cast<ULONG>(audio[at + 2]) << 24 | static_cast<ULONG>(audio[at + 1]) << 16);
  }
  const std::vector<ULONG> received = streams->receivedSamples(out);
  const auto first = std::find(received.begin(), received.end(), expected.front());
  ASSERT_NE(first, received.end()) << "the signal never reached the device";
  const std::size_t compared = std::min<std::size_t>(expected.size(), received.end() - first);
  EXPECT_GT(compared, expected.size() / 2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + compared, first));
  EXPECT_GT(captured, 0u);
}

TEST_F(WdmAudioSystemTest, RemovalUnregistersTheAdapterAndUnloadsTheDriver) {
  inService([](ks::SoundService& service) { ASSERT_EQ(service.discover(), STATUS_SUCCESS); });
  unplug();
  EXPECT_TRUE(ks::registeredFilters().empty());
  EXPECT_TRUE(machine::LogSink::instance().contains("UNLOAD DriverUnload(MME/KS/WDM)"));
}

}  // namespace
}  // namespace systest
