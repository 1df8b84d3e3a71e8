// The interrupt request block: its packet and transfer sizes per format, its claim, and the bounds that keep a
// transfer inside its data area.
#include "engine/AudioInterruptRB.h"

#include <gtest/gtest.h>

#include <optional>

#include "IsocTestSupport.h"
#include "engine/InterruptAudio.h"

namespace {

using isoctest::DriverPoolTest;

struct SizeCase {
  const char* name;
  AudioInterruptRB::Format format;
  ULONG milliseconds;
  ULONG framesPerPacket;
  ULONG packetBytes;
  ULONG packets;
  ULONG frames;
  ULONG bytes;
};

// rate, channels, frames per block, bytes per sample, endpoint bytes, headered.
const SizeCase kSizes[] = {
    {"class-style 48 kHz stereo", {48000, 2, 0, 4, 512, false}, 3, 7, 56, 24, 168, 1344},
    {"headered", {48000, 2, 0, 4, 512, true}, 3, 7, 88, 24, 168, 2112},
    {"class-style 24 bits", {44100, 2, 0, 3, 512, false}, 1, 6, 36, 8, 48, 288},
    {"bit-sliced 1024 in, width 16", {48000, 16, 16, 4, 1024, false}, 2, 16, 1024, 6, 96, 6144},
    {"bit-sliced 964 out", {48000, 16, 20, 4, 964, false}, 3, 20, 964, 7, 140, 6748},
    {"milliseconds held to 5", {48000, 2, 0, 4, 512, false}, 9, 7, 56, 40, 280, 2240},
    {"milliseconds held to 1", {48000, 2, 0, 4, 512, false}, 0, 7, 56, 8, 56, 448},
    // 240 packets of the largest endpoint size would not fit: cut to the packets the data area holds.
    {"cut to the data area", {48000, 2, 1, 4, 2047, false}, 5, 1, 2047, 128, 128, 262016},
};

TEST(AudioInterruptRBSizes, FollowTheFormat) {
  for (const SizeCase& each : kSizes) {
    AudioInterruptRB block;
    block.setFormat(each.format, each.milliseconds);
    EXPECT_EQ(block.samplesPerMicroframe(), each.framesPerPacket) << each.name;
    EXPECT_EQ(block.expectedEndpointBytes(), each.packetBytes) << each.name;
    EXPECT_EQ(block.packets(), each.packets) << each.name;
    EXPECT_EQ(block.frames(), each.frames) << each.name;
    EXPECT_EQ(block.bytes(), each.bytes) << each.name;
    EXPECT_LE(block.bytes(), AudioInterruptRB::kDataBytes) << each.name;
  }
}

class InterruptAudioTest : public DriverPoolTest {
 protected:
  void TearDown() override {
    mStream.reset();
    mPipe.reset();
    DriverPoolTest::TearDown();
  }

  isoctest::EndpointPtr mPipe = isoctest::makeEndpoint(0x81, 0x03, 88, 1, reinterpret_cast<HANDLE>(0x8100));
  std::optional<InterruptAudio> mStream{std::in_place, nullptr};
};

// Claims go round robin; a busy block at the index is not passed over for a free one.
TEST_F(InterruptAudioTest, ClaimsGoRoundRobinWithoutSkippingABusyBlock) {
  mStream->setPipe(mPipe.get());
  EXPECT_EQ(mStream->packetSize(), 88u);
  mStream->allocateIrps(2);
  mStream->prepare({48000, 2, 0, 4, 0, true}, 3);
  AudioInterruptRB* claimed[InterruptAudio::kBlocks] = {};
  for (ULONG i = 0; i < InterruptAudio::kBlocks; ++i) {
    claimed[i] = mStream->next(3);
    ASSERT_EQ(claimed[i], &mStream->block(i));
    EXPECT_EQ(claimed[i]->transfer().TransferBufferLength, 2112u);
    EXPECT_EQ(claimed[i]->transfer().TransferFlags, ULONG{USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK});
  }
  claimed[1]->unuse();
  EXPECT_EQ(mStream->next(3), nullptr) << "block 0 is still in flight";
  claimed[0]->unuse();
  EXPECT_EQ(mStream->next(3), claimed[0]);
  EXPECT_EQ(mStream->next(3), claimed[1]);
  for (ULONG i = 0; i < InterruptAudio::kBlocks; ++i) {
    mStream->block(i).unuse();
  }
  EXPECT_TRUE(mStream->isIdle());
}

// A block in flight at the next preparation is left unusable until the one after.
TEST_F(InterruptAudioTest, APreparationWhileInFlightLeavesTheBlockUnusable) {
  mStream->setPipe(mPipe.get());
  mStream->allocateIrps(2);
  mStream->prepare({48000, 2, 0, 4, 0, true}, 3);
  AudioInterruptRB* first = mStream->next(3);
  ASSERT_NE(first, nullptr);
  mStream->prepare({48000, 2, 0, 4, 0, true}, 3);
  EXPECT_EQ(first->data(), nullptr);
  first->unuse();
  EXPECT_EQ(mStream->next(3), nullptr);
  mStream->prepare({48000, 2, 0, 4, 0, true}, 3);
  EXPECT_NE(mStream->next(3), nullptr);
  mStream->block(0).unuse();
}

}  // namespace
