// tarvusb streaming with a device of the bulk platform family in loopback: of two clients one writes a ramp into
// its output ring and the other silence; the device model records what the bulk OUT blocks carry and sends it
// back in its bulk IN blocks, and the first client reads it from the shared input ring, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StreamClientsMachine.h"
#include "hardware/BulkStreams.h"
#include "hardware/FamilyModel.h"

namespace systest {
namespace {

constexpr ULONG kChannels = 16;
constexpr std::uint32_t kCheckedFrames = 2048;

class BulkStreamingSystemTest : public StreamClientsMachine {
 protected:
  void SetUp() override {
    SystemMachine::SetUp();
    mFamily = hardware::familyModel(hardware::FamilyKey::bulkPlatform);
    mStreams = hardware::BulkStreams::attach(mFamily);
    ASSERT_NE(mStreams, nullptr);
    mStreams->setLoopback(true);
    plugFamily();
  }

  std::shared_ptr<hardware::BulkStreams> mStreams;
};

TEST_F(BulkStreamingSystemTest, ARampGoesOutAndComesBackBitExact) {
  startClients();
  stream(600);
  ASSERT_TRUE(writing()) << "the client was never attached\n" << log();
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels) << log();
  const std::vector<std::int32_t> tail(received.end() - std::size_t{kCheckedFrames} * kChannels, received.end());
  EXPECT_TRUE(continuesTheRamp(tail, kChannels)) << "bulk OUT";

  ULONG channels = 0;
  const std::vector<std::int32_t> input = inputTail(kCheckedFrames, channels);
  ASSERT_EQ(channels, kChannels);
  EXPECT_TRUE(continuesTheRamp(input, kChannels)) << "bulk IN";
  for (const char* text : {"m_pcDevice->m_pcOutInterface\n", "m_pcDevice->m_pcOutInterface (alt)\n",
                           "m_pcDevice->m_pcOutPipeKeepAlive:", "IF:0 alt:1 epAddr:2 id:2 maxpacket:512\n"}) {
    EXPECT_NE(log().find(text), std::string::npos) << text;
  }

  for (BYTE byte : mStreams->receivedControlBytes()) {
    ASSERT_EQ(byte, 0x18) << "no control byte queued: bits 3 and 4 only";
  }
  for (BYTE byte : mStreams->receivedMidiBytes()) {
    ASSERT_EQ(byte, 0xFD) << "no MIDI byte queued";
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A client that stops writing: once what it wrote ahead has gone out, the device gets silence, never the audio
// an output transfer carried before.
TEST_F(BulkStreamingSystemTest, AClientThatStopsWritingIsFollowedBySilence) {
  startClients();
  stream(400);
  ASSERT_TRUE(writing()) << log();
  const std::vector<ULONG> before = mStreams->receivedSamples();
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](ULONG word) { return word != 0; })) << "the ramp went out";
  mStopped = true;
  stream(400);
  const std::vector<ULONG> received = mStreams->receivedSamples();
  ASSERT_GE(received.size(), std::size_t{kCheckedFrames} * kChannels);
  for (std::size_t at = received.size() - std::size_t{kCheckedFrames} * kChannels; at < received.size(); ++at) {
    ASSERT_EQ(received[at], 0u) << "sample " << at;
  }
}

}  // namespace
}  // namespace systest

namespace systest {
namespace {

// A stalled bulk IN transfer breaks the stream and hands it to the recovery; every transfer of the broken stream
// ends, the device stays started, and its removal leaves nothing behind.
TEST_F(BulkStreamingSystemTest, AStalledInputTransferBreaksTheStreamAndTheRecoveryRuns) {
  startClients();
  stream(300);
  ASSERT_TRUE(writing()) << log();
  mStreams->planIn(hardware::EndpointOutcome::stall);
  stream(300);
  EXPECT_NE(log().find("VLDevice::irqlOnStreamBroken from VLDevice::bulkInpEvent"), std::string::npos) << log();
  EXPECT_NE(log().find("EXIT m_cKernelDevice.dispatchHandleStreamBroken()"), std::string::npos);
  EXPECT_NE(log().find("VLDevice::stopAudioRequests countUsed:0"), std::string::npos);
  EXPECT_EQ(manager().state(mDevice), pnp::DeviceState::started);
}

}  // namespace
}  // namespace systest
