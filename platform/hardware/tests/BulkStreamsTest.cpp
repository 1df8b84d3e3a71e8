// The bulk audio endpoints of the bulk platform family: input blocks at the clock's pace with their spare
// lanes clear, output blocks taken at the same pace with their samples and side bytes recorded, the loopback,
// and planned outcomes.
#include "hardware/BulkStreams.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "hardware/BitSlicedBlocks.h"

namespace hardware {
namespace {

// The host word of one channel of an input block of width 16: bit 31 - j from bit c / 2 of lane j of its half.
ULONG inputWord(const std::array<BYTE, 512>& block, ULONG frame, ULONG channel) {
  ULONG word = 0;
  const BYTE* lanes = block.data() + frame * 64 + (channel % 2) * 32;
  for (ULONG lane = 0; lane < 24; ++lane) {
    if ((lanes[lane] >> (channel / 2)) & 1) {
      word |= ULONG{1} << (31 - lane);
    }
  }
  return word;
}

// An output block of 10 frames of 16 channels, written lane by lane.
std::array<BYTE, 512> outputBlock(const std::vector<ULONG>& words, BYTE midi, BYTE control) {
  std::array<BYTE, 512> block{};
  for (ULONG frame = 0; frame < 10; ++frame) {
    for (ULONG channel = 0; channel < 16; ++channel) {
      BYTE* lanes = block.data() + frame * 48 + (channel % 2) * 24;
      for (ULONG lane = 0; lane < 24; ++lane) {
        if ((words[frame * 16 + channel] >> (31 - lane)) & 1) {
          lanes[lane] = static_cast<BYTE>(lanes[lane] | (1 << (channel / 2)));
        }
      }
    }
  }
  block[480] = midi;
  block[481] = control;
  return block;
}

EndpointTransaction at(ULONG frame, UCHAR microframe = 0) {
  return {0x86, frame, microframe};
}

// The host words of the next input frames (16 channels each) from frame on, at most frames of them, read block by
// block as the clock allows.
std::vector<ULONG> inputWords(BulkStreams& streams, ULONG frame, ULONG frames) {
  std::vector<ULONG> words;
  std::array<BYTE, 512> block{};
  for (ULONG ms = frame; words.size() < std::size_t{frames} * 16 && ms < frame + 100; ++ms) {
    while (words.size() < std::size_t{frames} * 16 && streams.produce(at(ms), block).bytes == 512u) {
      for (ULONG f = 0; f < 8 && words.size() < std::size_t{frames} * 16; ++f) {
        for (ULONG channel = 0; channel < 16; ++channel) {
          words.push_back(inputWord(block, f, channel));
        }
      }
    }
  }
  return words;
}

TEST(BulkStreamsTest, InputBlocksComeAtTheClocksPaceWithTheirSpareLanesClear) {
  BulkStreams streams;
  std::array<BYTE, 512> block{};
  block.fill(0xAB);
  EXPECT_EQ(streams.produce(at(10), block).outcome, EndpointOutcome::nak) << "no frame counted yet";
  // 44100 Hz: 44 frames in the first millisecond, five blocks of 8.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(streams.produce(at(11), block).bytes, 512u) << i;
  }
  EXPECT_EQ(streams.produce(at(11), block).outcome, EndpointOutcome::nak);
  EXPECT_EQ(streams.blocksSent(), 5u);
  for (ULONG at = 504; at < 512; ++at) {
    EXPECT_EQ(block[at], 0) << "the spare lanes of the last frame overwrite the host's marks";
  }
  EXPECT_EQ(inputWord(block, 7, 3), ((4 * 8 + 7) * 16 + 3) << 8) << "the ramp of block 4";
}

TEST(BulkStreamsTest, OutputBlocksAreTakenAtThePaceAndEchoedInOrder) {
  BulkStreams streams;
  streams.setLoopback(true);
  std::vector<BYTE> data;
  std::vector<ULONG> words(160);
  for (ULONG block = 0; block < 6; ++block) {
    for (ULONG i = 0; i < 160; ++i) {
      words[i] = ((block * 160 + i) & 0xFFFFFF) << 8;
    }
    const auto bytes = outputBlock(words, static_cast<BYTE>(block == 2 ? 0x90 : 0xFD), 0x18);
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(streams.consume(at(20), data).bytes, 0u);
  EXPECT_EQ(streams.consume(at(21), data).bytes, 4u * 512) << "44 frames: four blocks of 10";
  EXPECT_EQ(streams.receivedMidiBytes(), (std::vector<BYTE>{0xFD, 0xFD, 0x90, 0xFD}));
  EXPECT_EQ(streams.receivedControlBytes(), std::vector<BYTE>(4, 0x18));
  const std::vector<ULONG> samples = streams.receivedSamples();
  ASSERT_EQ(samples.size(), 640u);
  for (ULONG i = 0; i < 640; ++i) {
    ASSERT_EQ(samples[i], (i & 0xFFFFFF) << 8) << i;
  }
  // The echo comes back the converters' delay later: that many frames of silence, then the output frames in order.
  const std::vector<ULONG> back = inputWords(streams, 21, BulkStreams::kLoopbackFrames + 8);
  for (ULONG i = 0; i < BulkStreams::kLoopbackFrames * 16; ++i) {
    ASSERT_EQ(back[i], 0u) << i;
  }
  for (ULONG i = 0; i < 8 * 16; ++i) {
    ASSERT_EQ(back[BulkStreams::kLoopbackFrames * 16 + i], samples[i]) << i;
  }
}

// An input frame whose output frame has not arrived is silence, and that output frame is dropped when it comes:
// the input goes on with the frame of its own time, so the loop's delay stays what it was.
TEST(BulkStreamsTest, AnOutputFrameThatComesTooLateIsLostAndTheDelayHolds) {
  BulkStreams streams;
  streams.setLoopback(true);
  std::vector<ULONG> words(160);
  const auto block = [&](ULONG number) {
    for (ULONG i = 0; i < 160; ++i) {
      words[i] = ((number * 160 + i + 1) & 0xFFFFFF) << 8;
    }
    return outputBlock(words, 0xFD, 0xFF);
  };
  EXPECT_EQ(streams.consume(at(20), block(0)).bytes, 0u) << "the clock starts here";
  EXPECT_EQ(streams.consume(at(21), block(0)).bytes, 512u);
  // The delay and the 10 frames of the one block, then 6 frames with nothing to carry (7 input blocks of 8).
  const std::vector<ULONG> first = inputWords(streams, 21, BulkStreams::kLoopbackFrames + 10 + 6);
  for (ULONG i = (BulkStreams::kLoopbackFrames + 10) * 16; i < first.size(); ++i) {
    ASSERT_EQ(first[i], 0u) << "silence in place of the output still to come, word " << i;
  }
  EXPECT_EQ(streams.consume(at(22), block(1)).bytes, 512u);
  EXPECT_EQ(streams.consume(at(23), block(2)).bytes, 512u);
  // Block 1's first 6 frames were owed: the next input frame is block 1's frame 6.
  const std::vector<ULONG> next = inputWords(streams, 23, 1);
  for (ULONG channel = 0; channel < 16; ++channel) {
    ASSERT_EQ(next[channel], ((160 + 6 * 16 + channel + 1) & 0xFFFFFF) << 8) << channel;
  }
}

TEST(BulkStreamsTest, APlannedOutcomeReplacesTheNextTransaction) {
  BulkStreams streams;
  streams.planIn(EndpointOutcome::stall);
  streams.planOut(EndpointOutcome::notResponding);
  std::array<BYTE, 512> block{};
  EXPECT_EQ(streams.produce(at(30), block).outcome, EndpointOutcome::stall);
  EXPECT_EQ(streams.consume(at(30), block).outcome, EndpointOutcome::notResponding);
  EXPECT_EQ(streams.produce(at(31), block).outcome, EndpointOutcome::nak) << "the clock starts here";
  EXPECT_EQ(streams.produce(at(32), block).outcome, EndpointOutcome::done);
}

TEST(BulkStreamsTest, TheBulkFamilyGetsTheModelAndAnIsochronousFamilyDoesNot) {
  EXPECT_NE(BulkStreams::attach(familyModel(FamilyKey::bulkPlatform)), nullptr);
  EXPECT_EQ(BulkStreams::attach(familyModel(FamilyKey::spanholt2)), nullptr);
}

}  // namespace
}  // namespace hardware
