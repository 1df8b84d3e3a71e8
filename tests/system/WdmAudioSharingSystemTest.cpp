// tarvwdm sharing tarvusb with others while it streams: the shared input block rewritten under a client's read-only
// view or written by the client and refused, stream state changes racing the per-period exchange, and an ASIO host
// whose output tarvusb mixes with tarvwdm's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SharedBlockRewriter.h"
#include "VLAsioDriver.h"
#include "WdmAudioMachine.h"
#include "asio/AsioTestHost.h"
#include "frame/ClientRecords.h"
#include "frame/VlIoctlCodes.h"
#include "machine/AddressSpace.h"
#include "machine/Thread.h"
#include "nt/GuardedAccess.h"
#include "testing/KernelAlias.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"
#include "win32/Handles.h"
#include "win32/Threads.h"

namespace systest {
namespace {

constexpr ULONG kRate = 44100;

class WdmAudioSharingSystemTest : public WdmAudioMachine {
 protected:
  void SetUp() override {
    WdmAudioMachine::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    mStreams = hardware::IsoStreams::attach(mFamily);
    mOut = mFamily.role(hardware::EndpointUse::audioOut)->address;
    mStreams->setFormat(mOut, {2, 2});
  }

  // Discovers the filters and opens both streams at the rate in stereo 24 bits.
  static void openBoth(ks::SoundService& service) {
    ASSERT_EQ(service.discover(), STATUS_SUCCESS);
    for (const bool capture : {false, true}) {
      KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
      ASSERT_EQ(service.negotiate(capture, kRate, &format), STATUS_SUCCESS);
      ASSERT_EQ(service.open(capture, format), STATUS_SUCCESS);
    }
  }

  std::shared_ptr<hardware::IsoStreams> mStreams;
  UCHAR mOut = 0;
};

// Rewritten geometry words of the shared ring: tarvwdm reads the ring through the geometry it
// validated once, so its capture runs on and its render reaches the device bit-exact.
TEST_F(WdmAudioSharingSystemTest, AClientRewritingTheRingGeometryChangesNothingForTheStreams) {
  SharedBlockRewriter rewriter(tarvikInterfacePath());
  ASSERT_TRUE(rewriter.mapped());
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(6 * 1024, 1000)) << "streaming before the rewriting starts";
    rewriter.start(false, 1);
    EXPECT_TRUE(service.run(16384, 3000));
    rewriter.stop();
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// A client's writes into its read-only view fault and change nothing: the capture runs on and the render reaches
// the device bit-exact.
TEST_F(WdmAudioSharingSystemTest, AClientsWritesIntoItsViewFaultAndTheStreamsStayBitExact) {
  SharedBlockRewriter client(tarvikInterfacePath());
  ASSERT_TRUE(client.mapped());
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    for (int round = 0; round < 4; ++round) {
      client.expectWritesRefused();
      EXPECT_TRUE(service.run(4096, 1000)) << round;
    }
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// With the positions rewritten as well the capture side may read nothing it can use, but nothing faults, each
// period moves at most what the staging holds, and the streams stop and close as the service asks.
TEST_F(WdmAudioSharingSystemTest, RewrittenPositionsNeverFaultTheExchange) {
  SharedBlockRewriter rewriter(tarvikInterfacePath());
  ASSERT_TRUE(rewriter.mapped());
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(testSignal(kRate / 4));
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    rewriter.start(true, 1);
    service.run(~0u, 300);
    rewriter.stop();
    for (const bool capture : {false, true}) {
      EXPECT_EQ(service.setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    }
    service.close();
  });
  EXPECT_GT(mStreams->totals(mOut).packets, 0u);
}

// The service drives both streams through their states while tarvusb's periods run the exchange: a period meeting
// a state change is skipped, never run against half a change, and the streams then carry audio as before.
TEST_F(WdmAudioSharingSystemTest, StateChangesRacingThePeriodsLeaveTheStreamsWhole) {
  const std::vector<BYTE> audio = testSignal(kRate / 2);
  ULONGLONG captured = 0;
  inService([&](ks::SoundService& service) {
    openBoth(service);
    for (int round = 0; round < 40; ++round) {
      for (const KSSTATE state : {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}) {
        ASSERT_EQ(service.setState(round % 2 == 0, state), STATUS_SUCCESS) << round;
        ASSERT_EQ(service.setState(round % 2 != 0, state == KSSTATE_STOP ? KSSTATE_RUN : state), STATUS_SUCCESS);
        sleepMs(round % 3);
      }
    }
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_STOP), STATUS_SUCCESS);
    }
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(16384, 3000));
    captured = service.captured().size();
    service.close();
  });
  expectReceived(*mStreams, mOut, audio);
  EXPECT_GE(captured, 16384u);
}

// An ASIO host plays a constant on each channel while the service plays another: tarvusb mixes the two clients'
// rings, so the device receives their sum, exactly, for as long as both play. The host has the driver write its
// output as far ahead of the device's read position as tarvwdm writes its own (the private command 11).
TEST_F(WdmAudioSharingSystemTest, TheSoundServiceAndAnAsioHostAreMixedInTheEngine) {
  constexpr std::int32_t kAsio[2] = {0x10000000, 0x20000000};          // 32-bit host samples, 24 bits reach the ring
  constexpr BYTE kWdmFrame[6] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x03};  // 0x010000 and 0x030000
  constexpr ULONG kMix[2] = {0x11000000, 0x23000000};  // the sums, shifted to the device's 16-bit samples
  asiohost::AsioTestHost host;
  auto* driver = new VLAsioDriver(nullptr);
  driver->AddRef();
  host.adopt(driver);
  ASSERT_EQ(host.driver()->init(nullptr), ASIOTrue) << log();
  ASSERT_EQ(host.createBuffers(2, 2, 256), ASE_OK) << log();
  AsioPrivateCommand offset{};
  offset.tag = kAsioPrivateCommandTag;
  offset.command = 11;
  offset.parameter = 2000;
  ASSERT_EQ(host.driver()->future(4097, &offset), ASE_OK);
  for (const ASIOBufferInfo& info : host.buffers()) {
    if (info.isInput == ASIOFalse) {
      for (void* half : info.buffers) {
        std::fill_n(static_cast<std::int32_t*>(half), 256, kAsio[info.channelNum]);
      }
    }
  }
  ASSERT_EQ(host.driver()->start(), ASE_OK) << log();

  std::vector<BYTE> audio;
  for (ULONG frame = 0; frame < kRate / 2; ++frame) {
    audio.insert(audio.end(), std::begin(kWdmFrame), std::end(kWdmFrame));
  }
  inService([&](ks::SoundService& service) {
    openBoth(service);
    service.play(audio);
    for (const bool capture : {false, true}) {
      ASSERT_EQ(service.setState(capture, KSSTATE_RUN), STATUS_SUCCESS) << log();
    }
    EXPECT_TRUE(service.run(0, 3000));
    service.close();
  });
  EXPECT_GT(host.switches().size(), kRate / 4 / 256) << "the host streamed all along";
  EXPECT_EQ(host.driver()->stop(), ASE_OK);
  EXPECT_EQ(host.driver()->disposeBuffers(), ASE_OK);
  EXPECT_EQ(host.unload(), 0u);

  const std::vector<ULONG> received = mStreams->receivedSamples(mOut);
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at + 1 < received.size(); at += 2) {
    run = received[at] == kMix[0] && received[at + 1] == kMix[1] ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GT(longest, kRate / 4) << "frames of the exact mix in a row";
}

}  // namespace
}  // namespace systest
