// The per-family copies of one buffer half between tarvusb's rings and the host's buffers: the packed copies give
// the ring's channels to the active ASIO channels in order and silence to the rest, dividing outputs by 256; the
// 24-in-32 and plain copies move channel for channel, outputs shifted right 8 bits; a device that does not hold the
// inputs' exclusive claim receives silence; the output copy written into the ring's runs gives the ring what an
// interleaved block written with writeFrames gives it, at every channel count, odd lengths and across the wrap.
#include "RingCopies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BufferCopies.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kOurTag = 0x0000123400000001ull;
constexpr uint64_t kOtherTag = 0x0000567800000002ull;

// Frame f, channel c of the device's input ring.
int32_t ringSample(uint32_t frame, uint32_t channel) {
  return static_cast<int32_t>(((frame * 64 + channel + 1) << 8) | 0x80);
}

class RingCopiesTest : public testing::Test {
 protected:
  // The device's input ring of `channels` channels holding `frames` frames of ringSample from frame position start
  // on (the writer's position is start + frames), and the device's reader view of it.
  void writeInput(uint32_t channels, uint32_t start, uint32_t frames) {
    AudioSMView writer;
    ASSERT_FALSE(Core::failed(writer.init(mInputBlock.get(), channels, 0, kRate, 0)));
    writer.setWritePosition(start);
    std::vector<int32_t> block(static_cast<size_t>(frames) * channels);
    for (uint32_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        block[f * channels + c] = ringSample(start + f, c);
      }
    }
    writer.writeFrames(block.data(), nullptr, frames, 0, nullptr);
    ASSERT_FALSE(Core::failed(mInput.attach(mInputBlock.get())));
  }

  // A host input set of `channels` channels of `frames` frames whose buffers hold garbage.
  static void allocateGarbage(AsioBufferSet& set, int32_t channels, int32_t frames) {
    ASSERT_TRUE(set.allocate(0, channels, frames, true));
    for (int32_t half = 0; half < 2; ++half) {
      for (int32_t i = 0; i < channels * frames; ++i) {
        set.half(half)[i] = 0x5A5A5A00 + i;
      }
    }
  }

  static std::vector<int32_t> channelOf(const AsioBufferSet& set, int32_t half, int32_t channel) {
    int32_t* buffer = nullptr;
    EXPECT_TRUE(set.getBuffer(half, channel, false, buffer));
    return std::vector<int32_t>(buffer, buffer + set.frames());
  }

  static std::vector<int32_t> ringChannel(uint32_t channel, uint32_t start, uint32_t frames) {
    std::vector<int32_t> samples(frames);
    for (uint32_t f = 0; f < frames; ++f) {
      samples[f] = ringSample(start + f, channel);
    }
    return samples;
  }

  std::unique_ptr<AudioSM> mInputBlock = std::make_unique<AudioSM>();
  std::unique_ptr<AudioSM> mOutputBlock = std::make_unique<AudioSM>();
  AudioSMView mInput;
  std::vector<int32_t> mScratch = std::vector<int32_t>(RingCopies::kScratchSamples);
};

struct PackedInputCase {
  const char* name;
  uint32_t active;        // input-active bits of the 4 ASIO channels
  uint32_t ringChannels;  // the input block's channel count
  int32_t deviceChannel[4];  // the ring channel each ASIO channel receives, -1 silence
};

// The device's channels go, in order, to the active ASIO channels while any are left; the others are silent.
TEST_F(RingCopiesTest, PackedInputGivesTheRingsChannelsToTheActiveChannelsInOrder) {
  const PackedInputCase cases[] = {
      {"inputs 0 and 2 of 4, a 2-channel block", 0b0101, 2, {0, -1, 1, -1}},
      {"all 4 active, a 2-channel block", 0b1111, 2, {0, 1, -1, -1}},
      {"1 and 3 active, a 4-channel block", 0b1010, 4, {-1, 0, -1, 1}},
      {"none active", 0, 2, {-1, -1, -1, -1}},
      {"all 4 active, a 6-channel block", 0b1111, 6, {0, 1, 2, 3}},
  };
  constexpr int32_t kFrames = 64;
  for (const PackedInputCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The read starts 10 frames before the ring's end, so that it wraps.
    AudioSMGeometry geometry;
    ASSERT_FALSE(Core::failed(AudioSMGeometry::make(test.ringChannels, 0, 0, geometry)));
    const uint32_t start = geometry.mRingFrames * 3 - 10;
    writeInput(test.ringChannels, start, kFrames);
    AsioBufferSet input;
    allocateGarbage(input, 4, kFrames);
    uint32_t cursor = start;
    RingCopies::copyInputPacked(mInput, cursor, kOurTag, test.active, mScratch.data(), input, 1);
    EXPECT_EQ(cursor, start + kFrames);
    for (int32_t ch = 0; ch < 4; ++ch) {
      const std::vector<int32_t> expected = test.deviceChannel[ch] < 0
                                                ? std::vector<int32_t>(kFrames, 0)
                                                : ringChannel(static_cast<uint32_t>(test.deviceChannel[ch]), start,
                                                              kFrames);
      EXPECT_EQ(channelOf(input, 1, ch), expected) << "ASIO channel " << ch;
    }
    EXPECT_EQ(input.half(0)[0], 0x5A5A5A00) << "the other half is not touched";
  }
}

// The active bytes cover 16 channels: an ASIO channel beyond them is left as it was.
TEST_F(RingCopiesTest, PackedInputStopsAtTheSixteenActiveChannels) {
  constexpr int32_t kFrames = 8;
  writeInput(2, 0, kFrames);
  AsioBufferSet input;
  allocateGarbage(input, 18, kFrames);
  const std::vector<int32_t> before = channelOf(input, 0, 16);
  uint32_t cursor = 0;
  RingCopies::copyInputPacked(mInput, cursor, kOurTag, 0xFFFFFFFF, mScratch.data(), input, 0);
  EXPECT_EQ(channelOf(input, 0, 0), ringChannel(0, 0, kFrames));
  EXPECT_EQ(channelOf(input, 0, 1), ringChannel(1, 0, kFrames));
  EXPECT_EQ(channelOf(input, 0, 15), std::vector<int32_t>(kFrames, 0));
  EXPECT_EQ(channelOf(input, 0, 16), before);
}

// Plain (with the mono channels) and 24-in-32: ring channel c into ASIO channel c; channels the ring lacks are
// silent.
TEST_F(RingCopiesTest, PlainInputMovesChannelForChannel) {
  constexpr int32_t kFrames = 33;
  writeInput(3, 16384 - 7, kFrames);
  for (const bool withExtra : {true, false}) {
    SCOPED_TRACE(withExtra ? "plain" : "24 in 32");
    AsioBufferSet input;
    allocateGarbage(input, 4, kFrames);
    AsioBufferSet extra;
    ASSERT_TRUE(extra.allocate(4, 0, kFrames, true));
    uint32_t cursor = 16384 - 7;
    RingCopies::copyInput(mInput, cursor, kOurTag, input, 0, withExtra ? &extra : nullptr);
    EXPECT_EQ(cursor, 16384u - 7 + kFrames);
    for (uint32_t ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(channelOf(input, 0, static_cast<int32_t>(ch)), ringChannel(ch, 16384 - 7, kFrames)) << ch;
    }
    EXPECT_EQ(channelOf(input, 0, 3), std::vector<int32_t>(kFrames, 0));
  }
}

struct ClaimCase {
  const char* name;
  uint64_t owner;
  uint64_t tag;
  bool receives;
};

// While a file holds the ring's exclusive input, only the device whose tag it carries reads it; every other device
// gets silence in every family's copy, and its cursor moves on all the same.
TEST_F(RingCopiesTest, ADeviceWithoutTheExclusiveClaimReceivesSilence) {
  const ClaimCase cases[] = {
      {"no claim", 0, 0, true},
      {"claimed by this device", 7, kOurTag, true},
      {"claimed by another device", 7, kOtherTag, false},
      {"an owner without a tag", 7, 0, false},
  };
  constexpr int32_t kFrames = 16;
  enum class Copy { plain, in24In32, packed };
  for (const ClaimCase& test : cases) {
    for (const Copy copy : {Copy::plain, Copy::in24In32, Copy::packed}) {
      SCOPED_TRACE(testing::Message() << test.name << ", copy " << static_cast<int>(copy));
      writeInput(2, 100, kFrames);
      mInputBlock->mExclusiveOwner.store(test.owner);
      mInputBlock->mExclusiveTag.store(test.tag);
      EXPECT_EQ(RingCopies::receivesInput(*mInputBlock, kOurTag), test.receives);
      AsioBufferSet input;
      allocateGarbage(input, 2, kFrames);
      AsioBufferSet extra;
      ASSERT_TRUE(extra.allocate(2, 0, kFrames, true));
      uint32_t cursor = 100;
      if (copy == Copy::packed) {
        RingCopies::copyInputPacked(mInput, cursor, kOurTag, 0b11, mScratch.data(), input, 0);
      } else {
        RingCopies::copyInput(mInput, cursor, kOurTag, input, 0, copy == Copy::plain ? &extra : nullptr);
      }
      EXPECT_EQ(cursor, 100u + kFrames);
      for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(channelOf(input, 0, static_cast<int32_t>(ch)),
                  test.receives ? ringChannel(ch, 100, kFrames) : std::vector<int32_t>(kFrames, 0))
            << "channel " << ch;
      }
    }
  }
}

// A host output set of `channels` channels whose sample f of channel c is value(f, c) in both halves.
template <class Value>
void fillOutput(AsioBufferSet& set, int32_t channels, int32_t frames, Value value) {
  ASSERT_TRUE(set.allocate(0, channels, frames, true));
  for (int32_t half = 0; half < 2; ++half) {
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t f = 0; f < frames; ++f) {
        set.half(half)[c * frames + f] = value(f, c);
      }
    }
  }
}

int32_t outputSample(int32_t frame, int32_t channel) {
  // Negative samples with low bits set tell a division (toward zero) from an arithmetic shift.
  return (frame % 2 == 0 ? -1 : 1) * ((frame * 64 + channel + 1) * 256 + 1);
}

// Sample c of the frames written at frame position `at` of the local ring.
std::vector<int32_t> writtenChannel(const AudioSM& block, const AudioSMGeometry& geometry, uint32_t at,
                                    uint32_t frames, uint32_t channel) {
  std::vector<int32_t> samples(frames);
  for (uint32_t f = 0; f < frames; ++f) {
    samples[f] = block.mInterleaved[((at + f) % geometry.mRingFrames) * geometry.nChannels + channel];
  }
  return samples;
}

struct PackedOutputCase {
  const char* name;
  uint32_t active;
  uint32_t ringChannels;
  int32_t asioChannel[3];  // the ASIO channel each ring channel carries, -1 silence
};

// The active ASIO channels go, in order, into the local ring's channels, each sample divided by 256 (rounding
// toward zero); the ring's channels left over are silent. The frames land at the output offset.
TEST_F(RingCopiesTest, PackedOutputFillsTheRingsChannelsFromTheActiveChannels) {
  const PackedOutputCase cases[] = {
      {"outputs 0 and 2 of 4 into 2 channels", 0b0101, 2, {0, 2, -1}},
      {"outputs 0 and 2 of 4 into 3 channels", 0b0101, 3, {0, 2, -1}},
      {"all 4 into 2 channels", 0b1111, 2, {0, 1, -1}},
      {"none active", 0, 2, {-1, -1, -1}},
  };
  constexpr int32_t kFrames = 40;
  constexpr uint32_t kOffset = 1194;
  for (const PackedOutputCase& test : cases) {
    SCOPED_TRACE(test.name);
    AudioSMView local;
    ASSERT_FALSE(Core::failed(local.init(mOutputBlock.get(), test.ringChannels, 0, kRate, 2)));
    std::memset(mOutputBlock->mInterleaved, 0x77, 4096);
    AsioBufferSet output(true);
    fillOutput(output, 4, kFrames, outputSample);
    RingCopies::copyOutputPacked(local, test.active, mScratch.data(), output, 1, kOffset);
    EXPECT_EQ(local.getWritePosition(), static_cast<uint32_t>(kFrames));
    EXPECT_EQ(mOutputBlock->mWriteOffset, kOffset);
    for (uint32_t c = 0; c < test.ringChannels; ++c) {
      std::vector<int32_t> expected(kFrames, 0);
      if (test.asioChannel[c] >= 0) {
        for (int32_t f = 0; f < kFrames; ++f) {
          expected[f] = outputSample(f, test.asioChannel[c]) / 256;
        }
      }
      EXPECT_EQ(writtenChannel(*mOutputBlock, local.geometry(), kOffset, kFrames, c), expected) << "ring channel " << c;
    }
  }
}

// 24-in-32 and plain: ASIO channel c, shifted right 8 bits (arithmetic), into ring channel c; the ring's channels
// beyond the set are silent. The plain copy also shifts its extra set's channels in place and writes them as the
// mono channels; the 24-in-32 copy writes none.
TEST_F(RingCopiesTest, PlainOutputShiftsChannelForChannel) {
  constexpr int32_t kFrames = 37;
  constexpr uint32_t kOffset = 100;
  for (const bool withExtra : {true, false}) {
    SCOPED_TRACE(withExtra ? "plain" : "24 in 32");
    AudioSMView local;
    ASSERT_FALSE(Core::failed(local.init(mOutputBlock.get(), 4, 2, kRate, withExtra ? 0 : 4)));
    AsioBufferSet output(true);
    fillOutput(output, 3, kFrames, outputSample);
    AsioBufferSet extra(true);
    fillOutput(extra, 2, kFrames, [](int32_t f, int32_t c) { return -(f + 1) * 512 - c * 256 - 3; });
    RingCopies::copyOutput(local, output, 0, kOffset, withExtra ? &extra : nullptr);
    for (uint32_t c = 0; c < 4; ++c) {
      std::vector<int32_t> expected(kFrames, 0);
      for (int32_t f = 0; f < kFrames && c < 3; ++f) {
        expected[f] = outputSample(f, static_cast<int32_t>(c)) >> 8;
      }
      EXPECT_EQ(writtenChannel(*mOutputBlock, local.geometry(), kOffset, kFrames, c), expected) << "ring channel " << c;
    }
    for (uint32_t m = 0; m < 2; ++m) {
      for (int32_t f = 0; f < kFrames; ++f) {
        const int32_t shifted = (-(f + 1) * 512 - static_cast<int32_t>(m) * 256 - 3) >> 8;
        ASSERT_EQ(mOutputBlock->mMonoRings[m][kOffset + f], withExtra ? shifted : 0) << "mono " << m << " frame " << f;
        const int32_t original = -(f + 1) * 512 - static_cast<int32_t>(m) * 256 - 3;
        ASSERT_EQ(extra.half(0)[m * kFrames + f], withExtra ? shifted : original)
            << "shifted in place only by the plain copy";
      }
    }
    EXPECT_EQ(local.getWritePosition(), static_cast<uint32_t>(kFrames));
  }
}

// The output copy interleaves the half straight into the ring's runs: for random halves, every channel count of
// the ring and of the set, odd lengths and writes across the ring's end, the local block (samples, mono rings,
// positions) ends as the one written by interleaving into a block and writeFrames.
TEST_F(RingCopiesTest, OutputIntoTheRingsRunsEqualsAnInterleavedWrite) {
  std::mt19937 random(31);
  std::unique_ptr<AudioSM> reference = std::make_unique<AudioSM>();
  std::vector<int32_t> interleaved(RingCopies::kScratchSamples);
  for (uint32_t ringChannels = 1; ringChannels <= 32; ++ringChannels) {
    for (const int32_t frames : {1, 3, 31, 257, 1023}) {
      const int32_t setChannels = static_cast<int32_t>((ringChannels * 7 + static_cast<uint32_t>(frames)) % 33);
      SCOPED_TRACE(testing::Message() << ringChannels << " ring channels, " << setChannels << " buffers, " << frames
                                      << " frames");
      AudioSMView local;
      AudioSMView expected;
      ASSERT_FALSE(Core::failed(local.init(mOutputBlock.get(), ringChannels, 0, kRate, 0)));
      ASSERT_FALSE(Core::failed(expected.init(reference.get(), ringChannels, 0, kRate, 0)));
      AsioBufferSet output(true);
      ASSERT_TRUE(output.allocate(0, setChannels, frames, true));
      const uint32_t ringFrames = local.geometry().mRingFrames;
      // The second write starts half its frames before the ring's end, so that it wraps.
      constexpr uint32_t kOffset = 1194;
      const auto length = static_cast<uint32_t>(frames);
      const uint32_t lead = ringFrames - length / 2 - 1 - length - kOffset;
      local.setWritePosition(lead);
      expected.setWritePosition(lead);
      for (int32_t round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < setChannels * frames; ++i) {
          output.half(round % 2)[i] = static_cast<int32_t>(random());
        }
        const uint32_t offset = round < 2 ? kOffset : static_cast<uint32_t>(random() % 2000);
        RingCopies::copyOutput(local, output, round % 2, offset, nullptr);
        interleaveShiftedPortable(interleaved.data(), static_cast<int32_t>(ringChannels), output.half(round % 2),
                                  frames, frames, setChannels, setChannels < static_cast<int32_t>(ringChannels)
                                                                   ? setChannels
                                                                   : static_cast<int32_t>(ringChannels));
        expected.writeFrames(interleaved.data(), nullptr, static_cast<uint32_t>(frames), offset, nullptr);
        ASSERT_EQ(local.getWritePosition(), expected.getWritePosition()) << "round " << round;
        ASSERT_EQ(mOutputBlock->mWriteOffset, reference->mWriteOffset);
        ASSERT_EQ(std::memcmp(mOutputBlock->mInterleaved, reference->mInterleaved, local.geometry().mRingBytes), 0)
            << "round " << round;
      }
    }
  }
}

}  // namespace
