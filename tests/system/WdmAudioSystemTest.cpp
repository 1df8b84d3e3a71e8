// tarvwdm on a machine: the plug and play manager loads it on tarvusb's audio child of a simulated device, and the
// system sound service finds its filters, negotiates formats and runs its streams.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

#include "WdmAudioMachine.h"

namespace systest {
namespace {

using WdmAudioSystemTest = WdmAudioMachine;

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

// A service that names the adapter device discovers that adapter's wave filter, and none of another device.
TEST_F(WdmAudioSystemTest, DiscoveryOnANamedAdapterTakesOnlyItsFilters) {
  const PDEVICE_OBJECT adapter = manager().topOf(mAudioChild);
  const PDEVICE_OBJECT other = manager().topOf(mDevice);
  inService([&](ks::SoundService& service) {
    EXPECT_EQ(service.discover(other), STATUS_NO_SUCH_DEVICE);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    EXPECT_EQ(service.negotiate(false, 48000, &format), STATUS_NO_SUCH_DEVICE);
    ASSERT_EQ(service.discover(adapter), STATUS_SUCCESS);
    EXPECT_EQ(service.discovery().wave, u"Wave");
    EXPECT_TRUE(service.discovery().renderReachesTopology);
    ASSERT_EQ(service.negotiate(false, 48000, &format), STATUS_SUCCESS);
    EXPECT_EQ(service.open(false, format), STATUS_SUCCESS);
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
  const std::vector<BYTE> audio = testSignal(44100 / 2);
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
  expectReceived(*streams, out, audio);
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
