/*
 * Checks the decoder entries that turn a 512-byte block of bit-sliced samples into 32-bit host
 * words, one word per frame and channel. The parameterized suite runs over every decoder entry and
 * compares it with the reference decoder, then probes input bits that must not matter and null
 * pointers. Blocks in that suite are decoded through decode(), which also looks for writes behind
 * the output. The plain tests at the end use positions worked out by hand, so an error shared by
 * codec and reference would still show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BitSliceReference.h"
#include "CodecTestData.h"
#include "PortableTable.h"

namespace {

using testdata::Fill;

constexpr std::uint32_t kGuard = 0x5A5A5A5A;
constexpr std::size_t kGuardWords = 4;
constexpr std::size_t kBlockBytes = 512;

// The entry number alone selects the codec; width and channels repeat what it implies, because the
// tests derive output sizes and lane positions from them.
struct DecoderCase {
  ULONG entry;
  unsigned frameWidth;
  unsigned channels;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter of a failed test.
void PrintTo(const DecoderCase& c, std::ostream* out) {
  *out << "entry " << c.entry << ", width " << c.frameWidth << ", " << c.channels << " channels";
}

// Entries are consecutive within a frame width, one for each even channel count. With 10 channels,
// for example, the entry is kDecode16To02 + (10 - 2) / 2, the fifth decoder of width 16.
std::vector<DecoderCase> allDecoders() {
  std::vector<DecoderCase> cases;
  for (unsigned channels = 2; channels <= 16; channels += 2) {
    cases.push_back({DmaCodecEntry::kDecode16To02 + (channels - 2) / 2, 16, channels});
  }
  for (unsigned channels = 18; channels <= 32; channels += 2) {
    cases.push_back({DmaCodecEntry::kDecode32To18 + (channels - 18) / 2, 32, channels});
  }
  return cases;
}

// Decodes the block into an output with guard words behind it; checks the count and the guard.
std::vector<std::uint32_t> decode(const DecoderCase& c, const std::vector<std::uint8_t>& block) {
  const std::size_t count = reference::inputFrames(c.frameWidth) * c.channels;
  std::vector<std::uint32_t> out(count + kGuardWords, kGuard);
  // EXPECT is needed here: the ASSERT macros return without a value and so do not compile in a
  // function that returns a vector.
  EXPECT_EQ(callEntry(c.entry, block.data(), out.data()), count);
  for (std::size_t i = count; i < out.size(); ++i) {
    EXPECT_EQ(out[i], kGuard) << "word " << i << " behind the output";
  }
  // Drops the guard words, so callers compare samples only.
  out.resize(count);
  return out;
}

class BitSlicedDecoder : public testing::TestWithParam<DecoderCase> {};

TEST_P(BitSlicedDecoder, MatchesReferenceOnRandomZeroAndOneBlocks) {
  for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
    // The seed matters only to random data, so the constant fills run once.
    for (unsigned seed = 1; seed <= (fill == Fill::Random ? 8u : 1u); ++seed) {
      const std::vector<std::uint8_t> block = testdata::bytes(kBlockBytes, fill, seed);
      EXPECT_EQ(decode(GetParam(), block), reference::decodeBlock(GetParam().frameWidth, GetParam().channels, block))
          << testdata::fillName(fill) << " seed " << seed;
    }
  }
}

// A sample has 24 bits, which land in bits 31 to 8 of the host word. The low byte therefore stays
// zero even when the whole input is ones.
TEST_P(BitSlicedDecoder, AllOneBitsDecodeToFFFFFF00AndZeroBitsToZero) {
  for (std::uint32_t word : decode(GetParam(), testdata::bytes(kBlockBytes, Fill::Ones))) {
    ASSERT_EQ(word, 0xFFFFFF00u);
  }
  for (std::uint32_t word : decode(GetParam(), testdata::bytes(kBlockBytes, Fill::Zeros))) {
    ASSERT_EQ(word, 0u);
  }
}

// Decodes a block and a copy with every irrelevant bit inverted; the results must be equal.
// Inverting, unlike setting, changes each such bit whatever its random value was.
TEST_P(BitSlicedDecoder, SpareLanesAndLaneBitsOfAbsentChannelsAreIgnored) {
  const DecoderCase& c = GetParam();
  const std::vector<std::uint8_t> block = testdata::bytes(kBlockBytes, Fill::Random, 7);
  std::vector<std::uint8_t> flipped = block;
  for (std::size_t byte = 0; byte < flipped.size(); ++byte) {
    if (reference::isSpareInputByte(c.frameWidth, byte)) {
      flipped[byte] ^= 0xFF;
    }
  }
  // Each half of a frame carries every second channel, so a lane word has width / 2 bits, 8 or 16.
  const unsigned laneBits = c.frameWidth / 2;
  for (unsigned frame = 0; frame < reference::inputFrames(c.frameWidth); ++frame) {
    for (unsigned half = 0; half < 2; ++half) {
      for (unsigned lane = 0; lane < 24; ++lane) {
        // A decoder with 6 channels of width 16 uses lane bits 0 to 2, so bits 3 to 7 are
        // inverted. With 16 or 32 channels no bit is left over and the loop body does not run.
        for (unsigned bit = c.channels / 2; bit < laneBits; ++bit) {
          const reference::BitPosition at = reference::inputLaneBit(c.frameWidth, frame, half, lane, bit);
          flipped[at.byte] ^= static_cast<std::uint8_t>(1u << at.bit);
        }
      }
    }
  }
  EXPECT_EQ(decode(c, flipped), decode(c, block));
}

// Without a source the codec still reports its full count but writes nothing, so the caller's old
// samples remain.
TEST_P(BitSlicedDecoder, NullSourceKeepsTheDestination) {
  const std::size_t count = reference::inputFrames(GetParam().frameWidth) * GetParam().channels;
  std::vector<std::uint32_t> out(count, kGuard);
  EXPECT_EQ(callEntry(GetParam().entry, nullptr, out.data()), count);
  EXPECT_EQ(out, std::vector<std::uint32_t>(count, kGuard));
}

// The count depends on the entry alone, so a caller can ask for it with a null record before it
// has any buffers.
TEST_P(BitSlicedDecoder, NullRecordAndNullDestinationReturnTheCount) {
  const std::size_t count = reference::inputFrames(GetParam().frameWidth) * GetParam().channels;
  const std::vector<std::uint8_t> block = testdata::bytes(kBlockBytes, Fill::Random);
  EXPECT_EQ(portableTable().codec(GetParam().entry)(nullptr), count);
  EXPECT_EQ(callEntry(GetParam().entry, block.data(), nullptr), count);
}

INSTANTIATE_TEST_SUITE_P(AllEntries, BitSlicedDecoder, testing::ValuesIn(allDecoders()),
                         [](const testing::TestParamInfo<DecoderCase>& info) {
                           // The entry number makes each name unique, which GoogleTest requires of
                           // parameterized tests.
                           return "Entry" + std::to_string(info.param.entry) + "Width" +
                                  std::to_string(info.param.frameWidth) + "Channels" +
                                  std::to_string(info.param.channels);
                         });

// One set bit of the block (width, frame, half, lane word, byte of the lane word, bit of that byte)
// decodes into exactly one host word of the full-width decoder and one bit of it.
struct SingleBitCase {
  unsigned frameWidth;
  unsigned frame;
  unsigned half;
  unsigned lane;
  // Stays 0 for width 16, where a lane word is one byte; for width 32, byte 1 holds lane bits 8 to
  // 15.
  unsigned laneByte;
  unsigned bit;
  unsigned channel;
  std::uint32_t word;
};

// Lane n maps to host bit 31 - n, and the channel is twice the lane bit plus the half. In the row
// {16, 3, 1, 5, 0, 1, 3}, lane 5 gives bit 26 (0x04000000), and lane bit 1 in half 1 gives channel
// 3.
TEST(BitSlicedDecoderBits, EachLaneBitReachesExactlyOneHostBit) {
  const SingleBitCase cases[] = {
      {16, 0, 0, 0, 0, 0, 0, 0x80000000},   {16, 0, 1, 23, 0, 0, 1, 0x00000100}, {16, 0, 0, 23, 0, 7, 14, 0x00000100},
      {16, 7, 1, 0, 0, 7, 15, 0x80000000},  {16, 3, 1, 5, 0, 1, 3, 0x04000000},  {16, 5, 0, 12, 0, 4, 8, 0x00080000},
      {32, 0, 0, 0, 1, 7, 30, 0x80000000},  {32, 0, 1, 0, 1, 7, 31, 0x80000000}, {32, 0, 0, 0, 1, 0, 16, 0x80000000},
      {32, 3, 1, 23, 1, 0, 17, 0x00000100}, {32, 2, 0, 7, 0, 3, 6, 0x01000000},  {32, 1, 1, 8, 0, 0, 1, 0x00800000},
  };
  for (const SingleBitCase& c : cases) {
    // The widest decoder of each width has a channel for every lane bit, so no case falls on an
    // ignored one.
    const DecoderCase decoder = c.frameWidth == 16 ? DecoderCase{DmaCodecEntry::kDecode16To02 + 7, 16, 16}
                                                   : DecoderCase{DmaCodecEntry::kDecode32To18 + 7, 32, 32};
    std::vector<std::uint8_t> block(kBlockBytes, 0);
    // A half is 32 lane words, of which the first 24 carry samples. For width 32, frame 3, half 1,
    // lane 23 and lane byte 1, the byte is 3 * 128 + 64 + 46 + 1 = 495.
    const std::size_t halfBytes = 32 * (c.frameWidth / 16);
    const std::size_t byte = c.frame * 2 * halfBytes + c.half * halfBytes + c.lane * (c.frameWidth / 16) + c.laneByte;
    block[byte] = static_cast<std::uint8_t>(1u << c.bit);
    const std::vector<std::uint32_t> out = decode(decoder, block);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint32_t expected = i == c.frame * decoder.channels + c.channel ? c.word : 0;
      EXPECT_EQ(out[i], expected) << "width " << c.frameWidth << " byte " << byte << " bit " << c.bit << " word " << i;
    }
  }
}

TEST(BitSlicedDecoderBits, LaneValueSetsItsChannelsInEightChannelDecoder) {
  std::vector<std::uint8_t> block(kBlockBytes, 0);
  // Frame 3, second half, lane 5. The value 0x0A sets lane bits 1 and 3, which are channels 3 and
  // 7, so words 3 * 8 + 3 = 27 and 31 receive bit 31 - 5 = 26.
  block[3 * 64 + 32 + 5] = 0x0A;
  std::vector<std::uint32_t> out(64, 0);
  ASSERT_EQ(callEntry(DmaCodecEntry::kDecode16To02 + 3, block.data(), out.data()), 64u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], i == 27 || i == 31 ? 1u << 26 : 0u) << "word " << i;
  }
}

TEST(BitSlicedDecoderBits, EighteenChannelsTakeBitEightAndIgnoreBitsNineUp) {
  std::vector<std::uint8_t> block(kBlockBytes, 0);
  // Odd bytes are the high bytes of the 16-bit lane words, so this sets lane bits 8 to 15
  // everywhere. Only bit 8 has channels here, 16 and 17; the other seven must leave no trace.
  for (std::size_t lane = 1; lane < block.size(); lane += 2) {
    block[lane] = 0xFF;
  }
  std::vector<std::uint32_t> out(72, 0);
  ASSERT_EQ(callEntry(DmaCodecEntry::kDecode32To18, block.data(), out.data()), 72u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], i % 18 >= 16 ? 0xFFFFFF00u : 0u) << "word " << i;
  }
}

}  // namespace
