// tarvusb streaming over interrupt pipes, and the mixed mode in which the input comes over an interrupt pipe
// driven as a bulk stream while the output goes isochronous. Two clients stream, one a ramp and one silence, as
// the ASIO driver does; the device models record what arrives and, in loopback, send it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StreamClientsMachine.h"
#include "hardware/FamilyModel.h"
#include "hardware/InterruptStreams.h"
#include "hardware/IsoStreams.h"
#include "machine/Registry.h"
#include "nt/ZwRegistry.h"

namespace systest {
namespace {

constexpr std::uint32_t kCheckedFrames = 2048;
constexpr ULONG kRate = 48000;
// Frames a headered packet is sized for at 48 kHz: rate / 8000 + 1.
constexpr UCHAR kHeaderedFrames = 7;

class InterruptStreamingMachine : public StreamClientsMachine {
 protected:
  // The channels of the first client's output ring.
  ULONG outputChannels() {
    ULONG channels = 0;
    testkit::runIn(mClients[0].process, [&] {
      AudioSMView view;
      if (view.attach(&mClients[0].block->mRing) == Core::Result::Success) {
        channels = view.getChannelCount();
      }
    });
    return channels;
  }

  // The last kCheckedFrames frames words received carry the ramp.
  ::testing::AssertionResult tailCarriesTheRamp(const std::vector<ULONG>& received, ULONG channels) {
    const std::size_t words = std::size_t{kCheckedFrames} * channels;
    if (channels == 0 || received.size() < words) {
      return ::testing::AssertionFailure() << received.size() << " words received of " << channels << " channels";
    }
    const std::vector<std::int32_t> tail(received.end() - static_cast<std::ptrdiff_t>(words), received.end());
    ::testing::AssertionResult result = continuesTheRamp(tail, channels);
    if (!result) {
      result << " words " << std::hex << tail[0] << " " << tail[1] << " " << tail[channels] << " " << tail[channels + 1];
    }
    return result;
  }

  ::testing::AssertionResult inputCarriesTheRamp() {
    ULONG channels = 0;
    const std::vector<std::int32_t> input = inputTail(kCheckedFrames, channels);
    ::testing::AssertionResult result = continuesTheRamp(input, channels);
    if (!result && input.size() > channels + 1) {
      result << " words " << std::hex << input[0] << " " << input[1] << " " << input[2] << " " << input[channels] << " "
             << input[channels + 1];
    }
    return result;
  }
};

// The Spanholt second generation: headered packets both ways.
class HeaderedInterruptStreamingTest : public InterruptStreamingMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::spanholt2);
    mStreams = hardware::InterruptStreams::attach(mFamily, hardware::InterruptPacketForm::headered);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setRate(kRate);
    mStreams->setLoopback(true);
    plugFamily();
  }

  std::shared_ptr<hardware::InterruptStreams> mStreams;
};

TEST_F(HeaderedInterruptStreamingTest, TheRampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the clients were never attached\n" << log();
  EXPECT_NE(log().find("Streaming: interrupt audio"), std::string::npos);
  EXPECT_TRUE(tailCarriesTheRamp(mStreams->receivedSamples(), outputChannels())) << "interrupt OUT";
  EXPECT_TRUE(inputCarriesTheRamp()) << "interrupt IN";
  const std::vector<UCHAR> counts = mStreams->receivedCounts();
  const std::vector<USHORT> counters = mStreams->receivedCounters();
  ASSERT_GT(counts.size(), 1000u);
  for (std::size_t i = 1; i < counts.size(); ++i) {
    ASSERT_EQ(counts[i], kHeaderedFrames) << "packet " << i;
    ASSERT_EQ(static_cast<USHORT>(counters[i - 1] + kHeaderedFrames), counters[i]) << "packet " << i;
  }
  EXPECT_EQ(log().find("MUST RESTART"), std::string::npos);
}

// A client that stops writing: once what it wrote ahead has gone out, the device gets silence.
TEST_F(HeaderedInterruptStreamingTest, AClientThatStopsWritingIsFollowedBySilence) {
  startClients();
  stream(400);
  ASSERT_TRUE(writing()) << log();
  mStopped = true;
  stream(400);
  const std::vector<ULONG> received = mStreams->receivedSamples();
  const std::size_t words = std::size_t{kCheckedFrames} * outputChannels();
  ASSERT_GE(received.size(), words);
  for (std::size_t at = received.size() - words; at < received.size(); ++at) {
    ASSERT_EQ(received[at], 0u) << "sample " << at;
  }
}

// Packets that claim 255 frames and transfers that end short: the driver takes no more than a packet holds and
// walks only the bytes received; the stream goes on and carries the ramp again afterwards.
TEST_F(HeaderedInterruptStreamingTest, HostilePacketsAreBoundedAndTheStreamGoesOn) {
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  const std::uint32_t before = inputWritten();
  mStreams->planHeaderedCount(255, 2000);
  mStreams->planShortIn(40, 20);
  mStreams->planShortIn(100, 20);
  stream(400);
  const std::uint32_t during = inputWritten() - before;
  EXPECT_GT(during, 0u);
  EXPECT_LE(during, 8u * kHeaderedFrames * 400 + kCheckedFrames) << "at most the frames the packets can hold";
  stream(400);
  EXPECT_TRUE(inputCarriesTheRamp());
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

// A stalled input transfer breaks the stream and hands it to the recovery: every transfer of the broken stream
// ends and the device stays started.
TEST_F(HeaderedInterruptStreamingTest, AStalledInputTransferBreaksTheStreamAndTheRecoveryRuns) {
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  mStreams->planIn(hardware::EndpointOutcome::stall);
  stream(400);
  EXPECT_NE(log().find("VLDevice::irqlOnStreamBroken from VLDevice::interruptInpEvent"), std::string::npos) << log();
  EXPECT_NE(log().find("...VLDevice::interruptAudioInCompletion Unsuccess IOStatus:C0000001 Cancel:0 URBStat:C0000004"),
            std::string::npos);
  EXPECT_NE(log().find("EXIT m_cKernelDevice.dispatchHandleStreamBroken()"), std::string::npos);
  EXPECT_NE(log().find("VLDevice::stopAudioRequests countUsed:0"), std::string::npos);
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

// The device is pulled out while both clients stream: every request comes back, both blocks are unlocked and
// nothing the driver allocated is left.
TEST_F(HeaderedInterruptStreamingTest, ADeviceRemovedMidStreamLeavesNothingBehind) {
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  unplug();
  stream(20);
  for (Client& client : mClients) {
    EXPECT_EQ(client.process->addressSpace().lockedPages(), 0u);
  }
  EXPECT_EQ(log().find("was left"), std::string::npos) << log();
}

// The Zelm 2.0 family in its interrupt streaming mode: class-style packets of 32-bit samples both ways.
class ClassStyleInterruptStreamingTest : public InterruptStreamingMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    // The stored streaming mode of the device: interrupt streaming.
    const std::shared_ptr<machine::RegistryKey> unit = machine::Registry::instance().create(
        u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\tarvusb\\Parameters_F001_1012_0000000000000000",
        true);
    ASSERT_NE(unit, nullptr);
    const ULONG mode = 1;
    unit->setValue(u"StreamingMode", REG_DWORD, &mode, sizeof mode);
    mFamily = hardware::familyModel(hardware::FamilyKey::zelm20);
    mStreams = hardware::InterruptStreams::attach(mFamily, hardware::InterruptPacketForm::classStyle);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setRate(44100);
    mStreams->setLoopback(true);
    plugFamily();
  }

  std::shared_ptr<hardware::InterruptStreams> mStreams;
};

TEST_F(ClassStyleInterruptStreamingTest, TheRampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the clients were never attached\n" << log();
  EXPECT_NE(log().find("Streaming: interrupt audio"), std::string::npos);
  EXPECT_TRUE(tailCarriesTheRamp(mStreams->receivedSamples(), outputChannels())) << "interrupt OUT" << log();
  EXPECT_TRUE(inputCarriesTheRamp()) << "interrupt IN";
  EXPECT_EQ(log().find("MUST RESTART"), std::string::npos);
}

// A bulk platform device streaming over interrupt endpoints: the maker's bit-sliced blocks, two in each
// 1024-byte IN packet, and the 964-byte interrupt form of 20 frames OUT.
class BitSlicedInterruptStreamingTest : public InterruptStreamingMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::interruptBulkPlatformModel();
    mStreams = hardware::InterruptStreams::attach(mFamily, hardware::InterruptPacketForm::bitSliced);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setLoopback(true);
    plugFamily();
  }

  std::shared_ptr<hardware::InterruptStreams> mStreams;
};

TEST_F(BitSlicedInterruptStreamingTest, TheRampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the clients were never attached\n" << log();
  EXPECT_NE(log().find("Streaming: interrupt audio"), std::string::npos);
  EXPECT_NE(log().find("mRtsBulkOutFramesPerBlock is 20"), std::string::npos);
  for (const char* text : {"m_pcDevice->m_pcBulkOutPipe:", "m_pcDevice->mInterruptAudioOut.mpPipe:",
                           "m_pcDevice->mInterruptAudioIn.mpPipe:"}) {
    EXPECT_NE(log().find(text), std::string::npos) << text;
  }
  EXPECT_TRUE(tailCarriesTheRamp(mStreams->receivedSamples(), outputChannels())) << "interrupt OUT" << log();
  EXPECT_TRUE(inputCarriesTheRamp()) << "interrupt IN";
  // The packets of the last 100 ms, all sent while the clients played.
  const std::vector<BYTE> sideBytes = mStreams->receivedSideBytes();
  ASSERT_GE(sideBytes.size(), 4u * 240);
  for (std::size_t at = sideBytes.size() - 4 * 240; at < sideBytes.size(); ++at) {
    ASSERT_EQ(sideBytes[at], 0xFD) << "the side bytes of a packet without controller bytes";
  }
  EXPECT_EQ(log().find("MUST RESTART"), std::string::npos);
}

// The TQ455 family: isochronous output, input over its interrupt endpoint as a bulk stream of bit-sliced blocks.
class MixedStreamingTest : public InterruptStreamingMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::interruptStreaming);
    mIso = hardware::IsoStreams::attach(mFamily);
    mIn = hardware::InterruptStreams::attach(mFamily, hardware::InterruptPacketForm::bitSliced);
    ASSERT_NE(mIn, nullptr);
    mIso->setLogCapacity(1 << 16);
    plugFamily();
  }

  // The input ring's channels 0 and 1 carry the model's 16-channel ramp, frame after frame (the input
  // channels the device is set to are the first of its blocks).
  ::testing::AssertionResult inputCarriesTheDeviceRamp() {
    constexpr ULONG kModelChannels = 16;
    ULONG channels = 0;
    const std::vector<std::int32_t> input = inputTail(kCheckedFrames, channels);
    if (channels < 2) {
      return ::testing::AssertionFailure() << channels << " input channels";
    }
    for (std::size_t f = 0; f < kCheckedFrames; ++f) {
      const auto first = static_cast<std::uint32_t>(input[f * channels]);
      if (static_cast<std::uint32_t>(input[f * channels + 1]) != first + 0x100) {
        return ::testing::AssertionFailure() << "frame " << f << " channel 1";
      }
      if (f != 0 && first != static_cast<std::uint32_t>(input[(f - 1) * channels]) + (kModelChannels << 8)) {
        return ::testing::AssertionFailure() << "frame " << f << " does not follow its predecessor";
      }
    }
    return input[0] != 0 ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "silence";
  }

  std::shared_ptr<hardware::IsoStreams> mIso;
  std::shared_ptr<hardware::InterruptStreams> mIn;
};

// The bulk side keeps going long after the transfers of the start: every slot is decoded, freed and sent again.
TEST_F(MixedStreamingTest, TheBulkInputGoesOnPastTheFirstTransfers) {
  startClients();
  stream(1500);
  ASSERT_TRUE(writing()) << log();
  EXPECT_NE(log().find("Streaming: isoc out, bulk in"), std::string::npos) << log();
  // The 7 transfers of the start carry 7 x 256 blocks of at most 8 frames.
  EXPECT_GT(inputWritten(), 3u * 7 * 256 * 8) << log();
  EXPECT_TRUE(inputCarriesTheDeviceRamp());
}

// Without keep-alive or feedback requests, the output's completions run the input: it reaches the clients as the
// device fills each transfer, not a whole transfer (256 blocks of 8 frames) at a time.
TEST_F(MixedStreamingTest, TheInputReachesTheClientsAsTheDeviceFillsItsTransfers) {
  constexpr std::uint32_t kTransferFrames = 256 * 8;
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  std::uint32_t last = inputWritten();
  std::uint32_t largest = 0;
  for (int step = 0; step < 100; ++step) {
    stream(4);
    const std::uint32_t now = inputWritten();
    largest = std::max(largest, now - last);
    last = now;
  }
  EXPECT_LT(largest, kTransferFrames / 2) << "frames delivered at once";
  EXPECT_TRUE(inputCarriesTheDeviceRamp());
}

}  // namespace
}  // namespace systest
