// tarvwdm on a machine: the plug and play manager loads it on tarvusb's audio child of a simulated device, and the
// system sound service finds its filters, negotiates formats and runs its streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "WdmAudioMachine.h"

namespace systest {
namespace {

using WdmAudioSystemTest = WdmAudioMachine;

// The service finds the filters, negotiates both streams at 44100 Hz, opens them and runs them.
void runBothStreams(ks::SoundService& service) {
  ASSERT_EQ(service.discover(), STATUS_SUCCESS);
  for (const bool capture : {false, true}) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    ASSERT_EQ(service.negotiate(capture, 44100, &format), STATUS_SUCCESS);
    ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
    ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << machine::LogSink::instance().text();
  }
}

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
    ASSERT_NO_FATAL_FAILURE(runBothStreams(service));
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

// The device runs at its first rate; the service wants 48000 Hz. The capture stream, opened and run while no render
// stream exists, moves the device to that rate; the render stream then opens at it and joins. The device ends up
// streaming 48000 Hz, the played signal reaches it bit-exact and capture delivers input.
TEST_F(WdmAudioSystemTest, TheFirstStreamMovesTheDeviceToTheServicesRateAndTheOtherJoinsIt) {
  constexpr ULONG kRate = 48000;
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  const UCHAR out = mFamily.role(hardware::EndpointUse::audioOut)->address;
  streams->setFormat(out, {2, 2});
  ASSERT_NE(streams->clock().rate(), kRate) << "the device starts at another rate";
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE formats[2] = {};
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.negotiate(capture, kRate, &formats[capture]), STATUS_SUCCESS);
      ASSERT_EQ(formats[capture].WaveFormatExt.Format.nSamplesPerSec, kRate);
    }
    ASSERT_EQ(service.open(true, formats[true]), STATUS_SUCCESS);
    ASSERT_EQ(service.setState(true, KSSTATE_RUN), STATUS_SUCCESS) << log();
    ASSERT_EQ(service.open(false, formats[false]), STATUS_SUCCESS) << log();
    service.play(audio);
    ASSERT_EQ(service.setState(false, KSSTATE_RUN), STATUS_SUCCESS) << log();
    EXPECT_TRUE(service.run(4096, 2000));
    captured = service.captured().size();
    service.close();
  });
  EXPECT_EQ(streams->clock().rate(), kRate) << "the device streams the service's rate";
  expectReceived(*streams, out, audio);
  EXPECT_GT(captured, 0u);
}

// With both streams open, neither may move the device off its rate: the first RUN applies its format, which the
// other direction's open stream refuses, and the device keeps its rate.
TEST_F(WdmAudioSystemTest, ARateChangeIsRefusedWhileTheOtherDirectionHasAStream) {
  constexpr ULONG kRate = 48000;
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  const ULONG before = streams->clock().rate();
  ASSERT_NE(before, kRate) << "the device starts at another rate";
  inService([&](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    for (const bool capture : {false, true}) {
      KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
      ASSERT_EQ(service.negotiate(capture, kRate, &format), STATUS_SUCCESS);
      ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
    }
    for (const bool capture : {false, true}) {
      EXPECT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_INVALID_PARAMETER);
    }
    service.close();
  });
  EXPECT_EQ(streams->clock().rate(), before);
}

// The service pauses the render stream in the middle of a tone: the device hears silence, and after RUN the tone
// again from where it stopped, nothing of it repeated and nothing lost.
TEST_F(WdmAudioSystemTest, APausedToneFallsSilentAndResumesWhereItStopped) {
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  const UCHAR out = mFamily.role(hardware::EndpointUse::audioOut)->address;
  streams->setFormat(out, {2, 2});
  constexpr ULONG kRate = 44100;
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  inService([&](ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    ASSERT_EQ(service.negotiate(false, kRate, &format), STATUS_SUCCESS);
    ASSERT_EQ(service.open(false, format), STATUS_SUCCESS);
    service.play(audio);
    ASSERT_EQ(service.setState(false, KSSTATE_RUN), STATUS_SUCCESS) << log();
    EXPECT_FALSE(service.run(0, 150)) << "the tone is longer";
    ASSERT_EQ(service.setState(false, KSSTATE_PAUSE), STATUS_SUCCESS);
    sleepMs(250);
    ASSERT_EQ(service.setState(false, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_TRUE(service.run(0, 3000));
    sleepMs(300);  // the cyclic buffer plays out
    service.close();
  });
  // The tone as the device's 16-bit samples carry it, and what the device received from its first sample on.
  std::vector<ULONG> tone;
  for (std::size_t at = 0; at + 3 <= audio.size(); at += 3) {
    tone.push_back(static_cast<ULONG>(audio[at + 2]) << 24 | static_cast<ULONG>(audio[at + 1]) << 16);
  }
  const std::vector<ULONG> received = streams->receivedSamples(out);
  auto at = std::search(received.begin(), received.end(), tone.begin(), tone.begin() + 8);
  ASSERT_NE(at, received.end()) << "the tone never reached the device";
  std::size_t heard = 0;
  std::size_t gaps = 0;
  std::size_t longestGap = 0;
  while (at != received.end() && heard < tone.size()) {
    if (*at == 0) {
      const auto end = std::find_if(at, received.end(), [](ULONG sample) { return sample != 0; });
      if (end == received.end()) {
        break;  // the tone's end is past what the device received
      }
      ++gaps;
      longestGap = std::max<std::size_t>(longestGap, static_cast<std::size_t>(end - at));
      at = end;
      continue;
    }
    ASSERT_EQ(*at, tone[heard]) << "sample " << heard << " of the tone: repeated or lost around the pause";
    ++heard;
    ++at;
  }
  EXPECT_EQ(gaps, 1u) << "one silence: the pause";
  EXPECT_GT(longestGap, 2u * kRate / 10) << "at least 100 ms of silence";
  EXPECT_EQ(heard, tone.size()) << "all of the tone";
  EXPECT_GT(heard, 2u * kRate / 10) << "the pause came in the middle";
}

TEST_F(WdmAudioSystemTest, RemovalUnregistersTheAdapterAndUnloadsTheDriver) {
  inService([](ks::SoundService& service) { ASSERT_EQ(service.discover(), STATUS_SUCCESS); });
  unplug();
  EXPECT_TRUE(ks::registeredFilters().empty());
  EXPECT_TRUE(machine::LogSink::instance().contains("UNLOAD DriverUnload(MME/KS/WDM)"));
}

// The device goes while the service runs both streams: the service closes them afterwards, and tarvwdm unloads with
// nothing of its adapter left.
TEST_F(WdmAudioSystemTest, ADeviceRemovedUnderRunningStreamsLeavesNothingOnceTheyClose) {
  const std::shared_ptr<hardware::IsoStreams> streams = hardware::IsoStreams::attach(mFamily);
  inService([this](ks::SoundService& service) {
    ASSERT_NO_FATAL_FAILURE(runBothStreams(service));
    sleepMs(100);
    unplug();
    EXPECT_TRUE(manager().isLoaded(kTarvwdm)) << "the open streams keep the driver";
    service.close();
  });
  manager().waitForIdle();
  EXPECT_TRUE(machine::LogSink::instance().contains("UNLOAD DriverUnload(MME/KS/WDM)"));
}

}  // namespace
}  // namespace systest
