// The TQ455 family in loopback: its isochronous OUT endpoint takes the format its output alternate declares, and
// the frames it takes come back in the bit-sliced blocks of its interrupt IN endpoint, as they arrive.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "IsoStreamsFixture.h"
#include "hardware/InterruptStreams.h"

namespace {

using namespace isotest;

constexpr UCHAR kOut = 0x01;
constexpr UCHAR kIn = 0x82;
constexpr ULONG kOutChannels = 4;  // 24 bits each
constexpr ULONG kInChannels = 16;  // frame width 16
constexpr ULONG kFramesPerBlock = 8;
constexpr SIZE_T kInPacket = 1024;

// A distinct 24-bit host word per frame and channel.
ULONG wordOf(ULONG frame, ULONG channel) {
  return ((frame * 0x010203u + channel * 0x111111u + 0x5A) & 0xFFFFFF) << 8;
}

// The host words of a 512-byte input block of width 16: lane j of half h of frame f is byte 64f + 32h + j, and its
// bit k carries bit 31 - j of channel 2k + h.
std::vector<ULONG> decodeInputBlock(const BYTE* block) {
  std::vector<ULONG> words(kFramesPerBlock * kInChannels, 0);
  for (ULONG f = 0; f < kFramesPerBlock; ++f) {
    for (ULONG half = 0; half < 2; ++half) {
      for (ULONG lane = 0; lane < 24; ++lane) {
        const BYTE bits = block[64 * f + 32 * half + lane];
        for (ULONG k = 0; k < 8; ++k) {
          if ((bits >> k) & 1) {
            words[f * kInChannels + 2 * k + half] |= ULONG{1} << (31 - lane);
          }
        }
      }
    }
  }
  return words;
}

class InterruptLoopbackTest : public IsoStreamsFixture {
 protected:
  void SetUp() override {
    build(FamilyKey::interruptStreaming, 1, {{0, 1}, {1, 1}});
    input = InterruptStreams::attach(family, InterruptPacketForm::bitSliced);
    ASSERT_NE(input, nullptr);
    input->setRate(48000);
  }

  // One OUT packet of frames [first, first + count) in the output alternate's format.
  void play(ULONG first, ULONG count, ULONG frame) {
    Bytes packet;
    for (ULONG f = first; f < first + count; ++f) {
      for (ULONG c = 0; c < kOutChannels; ++c) {
        const ULONG word = wordOf(f, c);
        for (ULONG b = 0; b < 3; ++b) {
          packet.push_back(static_cast<BYTE>(word >> (8 + 8 * b)));
        }
      }
    }
    ASSERT_EQ(out(kOut, frame, 0, packet).outcome, EndpointOutcome::done);
  }

  // The IN frames of the microframes of frames [from, to), as host words of 16 channels.
  std::vector<ULONG> record(ULONG from, ULONG to) {
    std::vector<ULONG> words;
    for (ULONG frame = from; frame < to; ++frame) {
      for (UCHAR microframe = 0; microframe < 8; ++microframe) {
        const Bytes packet = in(kIn, frame, microframe, kInPacket);
        for (SIZE_T at = 0; at + 512 <= packet.size(); at += 512) {
          const std::vector<ULONG> block = decodeInputBlock(packet.data() + at);
          words.insert(words.end(), block.begin(), block.end());
        }
      }
    }
    return words;
  }

  std::shared_ptr<InterruptStreams> input;
};

TEST_F(InterruptLoopbackTest, TheOutputAlternateDeclaresFourChannelsOf24Bits) {
  play(0, 6, 100);
  const std::vector<IsoPacketRecord> packets = streams->packets(kOut);
  ASSERT_EQ(packets.size(), SIZE_T{1});
  EXPECT_EQ(packets[0].frames, 6U);
  const std::vector<ULONG> received = streams->receivedSamples(kOut);
  ASSERT_EQ(received.size(), SIZE_T{6 * kOutChannels});
  for (ULONG f = 0; f < 6; ++f) {
    for (ULONG c = 0; c < kOutChannels; ++c) {
      EXPECT_EQ(received[f * kOutChannels + c], wordOf(f, c)) << "frame " << f << " channel " << c;
    }
  }
}

// The frames taken come back in order on the first channels of the IN frames, the other channels silent; once none
// wait, the IN frames are silence.
TEST_F(InterruptLoopbackTest, TheFramesTakenComeBackInTheInputBlocks) {
  InterruptStreams::loopBackFrom(*streams, input);
  constexpr ULONG kPlayed = 60;
  for (ULONG p = 0; p < kPlayed / 6; ++p) {
    play(p * 6, 6, 100 + p);
  }
  const std::vector<ULONG> recorded = record(200, 204);
  ASSERT_GE(recorded.size(), SIZE_T{(kPlayed + 16) * kInChannels});
  for (ULONG f = 0; f < kPlayed + 16; ++f) {
    for (ULONG c = 0; c < kInChannels; ++c) {
      const ULONG expected = f < kPlayed && c < kOutChannels ? wordOf(f, c) : 0;
      ASSERT_EQ(recorded[f * kInChannels + c], expected) << "frame " << f << " channel " << c;
    }
  }
}

// Without the loopback the IN endpoint sends its ramp, whatever the OUT endpoint takes.
TEST_F(InterruptLoopbackTest, WithoutTheLoopbackTheInputIsTheRamp) {
  play(0, 6, 100);
  const std::vector<ULONG> recorded = record(200, 201);
  ASSERT_GE(recorded.size(), SIZE_T{kInChannels});
  EXPECT_EQ(recorded[0], ULONG{1} << 8);
  EXPECT_EQ(recorded[1], ULONG{2} << 8);
}

}  // namespace
