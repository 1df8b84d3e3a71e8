/*
 * Checks the six packed entries of the portable codec table, three decoders and three encoders for
 * 8, 16 and 32 channels, against a separately computed sample position. The tests reach each codec
 * through callEntry, so table slot and codec are tested together. Broad tests compare whole blocks
 * with reference::packedPosition, while small ones pin byte order and grouping with hand-written
 * numbers, so that an error shared by codec and reference would still show. Guard patterns around
 * the output reveal writes beyond it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BitSliceReference.h"
#include "CodecTestData.h"
#include "PortableTable.h"

namespace {

using testdata::Fill;

// Neither 0x00 nor 0xFF, so a stray write from an all-zeros or all-ones block shows against it.
constexpr std::uint8_t kUntouched = 0xA5;

// Ties a channel count to the table entries that decode and encode it.
struct PackedCase {
  unsigned channels;
  ULONG decoder;
  ULONG encoder;
};

// Entries 0 to 2 decode and 3 to 5 encode in the same channel order, so 16 channels use 1 and 4.
const PackedCase kCases[] = {{8, 0, 3}, {16, 1, 4}, {32, 2, 5}};

// Word 1 is built from bytes 4 to 7, lowest byte first. The top byte is cast before its shift
// because a byte promotes to signed int, where a value of 0x80 or more shifted by 24 would reach
// the sign bit.
std::uint32_t littleEndianWord(const std::vector<std::uint8_t>& bytes, std::size_t word) {
  return bytes[4 * word] | bytes[4 * word + 1] << 8 | bytes[4 * word + 2] << 16 |
         static_cast<std::uint32_t>(bytes[4 * word + 3]) << 24;
}

// Encodes 160 host samples into a 512-byte bulk block prefilled with kUntouched.
std::vector<std::uint8_t> encode(ULONG entry, const std::vector<std::uint32_t>& host) {
  // 160 samples of three bytes fill 480 bytes, so the last 32 must keep the prefill.
  std::vector<std::uint8_t> out(512, kUntouched);
  // The entry returns the host bytes consumed, 160 * 4 = 640, not the 480 bytes written. EXPECT is
  // needed here, since ASSERT only compiles in functions returning void.
  EXPECT_EQ(callEntry(entry, host.data(), out.data()), 640u);
  return out;
}

TEST(PackedPcmDecoder, PlacesEveryWordOfTheBlockUnchangedOnRandomZeroAndOneBlocks) {
  for (const PackedCase& c : kCases) {
    for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
      const std::vector<std::uint8_t> block = testdata::bytes(512, fill, c.channels);
      // The four extra words are a guard behind the 128 that a 512-byte block decodes to.
      std::vector<std::uint32_t> out(128 + 4, 0x5A5A5A5A);
      ASSERT_EQ(callEntry(c.decoder, block.data(), out.data()), 128u);
      // Gives 16, 8 or 4 frames, so each layout covers the same 128 words.
      const unsigned frames = 128 / c.channels;
      for (unsigned frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < c.channels; ++channel) {
          // The output is interleaved frame by frame; packedPosition tells which input word
          // belongs to that frame and channel.
          const std::size_t position = reference::packedPosition(c.channels, frame, channel);
          EXPECT_EQ(out[frame * c.channels + channel], littleEndianWord(block, position))
              << c.channels << " channels, frame " << frame << " channel " << channel;
        }
      }
      for (std::size_t i = 128; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0x5A5A5A5Au) << "word " << i << " behind the output";
      }
    }
  }
}

// With 8 channels, four successive words belong to one channel, so word 1 is the next frame and
// word 4 the next channel. The 0x11 sits in the lowest byte of its word, so a decoder that masked
// samples to their upper 24 bits would fail here.
TEST(PackedPcmDecoder, EightChannelGroupIsChannelMajorAndKeepsTheLowByte) {
  std::vector<std::uint8_t> block(512, 0);
  block[4 * 1] = 0x11;
  block[4 * 4] = 0xFF;
  std::vector<std::uint32_t> out(128, 0);
  callEntry(0, block.data(), out.data());
  EXPECT_EQ(out[1 * 8 + 0], 0x11u);  // input word 1: channel 0 of frame 1
  EXPECT_EQ(out[0 * 8 + 1], 0xFFu);  // input word 4: channel 1 of frame 0
}

TEST(PackedPcmEncoder, MatchesReferenceOnRandomZeroAndOneSamplesAndKeepsByte480) {
  for (const PackedCase& c : kCases) {
    for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
      const std::vector<std::uint32_t> host = testdata::words(160, fill, c.channels);
      const std::vector<std::uint8_t> out = encode(c.encoder, host);
      // Gives 20, 10 or 5 frames of the 160 samples.
      const unsigned frames = 160 / c.channels;
      for (unsigned frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < c.channels; ++channel) {
          const std::uint32_t word = host[frame * c.channels + channel];
          // The position counts samples, and each takes three bytes: position 4 starts at byte 12.
          const std::size_t at = 3 * reference::packedPosition(c.channels, frame, channel);
          // Bits 7 to 0 of the host word are dropped, without rounding.
          EXPECT_EQ(out[at], static_cast<std::uint8_t>(word >> 8));
          EXPECT_EQ(out[at + 1], static_cast<std::uint8_t>(word >> 16));
          EXPECT_EQ(out[at + 2], static_cast<std::uint8_t>(word >> 24));
        }
      }
      for (std::size_t byte = 480; byte < out.size(); ++byte) {
        ASSERT_EQ(out[byte], kUntouched) << c.channels << " channels, byte " << byte;
      }
    }
  }
}

TEST(PackedPcmEncoder, StoresBitsFifteenToEightFirst) {
  std::vector<std::uint32_t> host(160, 0);
  host[0] = 0x12345678;
  // -128 is 0xFFFFFF80. Cutting the low byte leaves FF FF FF, where rounding to nearest could
  // carry the sample to zero. Index 32 is channel 0 of frame 1 at 32 channels, which lands at byte
  // 32 * 3 = 96.
  host[32] = static_cast<std::uint32_t>(-128);
  const std::vector<std::uint8_t> out = encode(5, host);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{0x56, 0x34, 0x12}));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 96, out.begin() + 99),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
}

TEST(PackedPcmEncoder, GroupsAreChannelMajor) {
  std::vector<std::uint32_t> host(160);
  for (std::size_t i = 0; i < host.size(); ++i) {
    // Shifted by 8, the index becomes the first byte stored for its sample, and the largest, 159,
    // still fits in that byte. Reading every third output byte thus names the host sample placed
    // there.
    host[i] = static_cast<std::uint32_t>(i) << 8;
  }
  // 8 channels: bytes 0..11 hold channel 0 of frames 0..3, bytes 12..23 channel 1; frame 4 starts at 96.
  const std::vector<std::uint8_t> eight = encode(3, host);
  EXPECT_EQ(eight[0], 0 * 8 + 0);
  EXPECT_EQ(eight[3], 1 * 8 + 0);
  EXPECT_EQ(eight[9], 3 * 8 + 0);
  EXPECT_EQ(eight[12], 0 * 8 + 1);
  // A group holds 4 frames * 8 channels * 3 bytes = 96 bytes, so frame 4 opens the second group.
  EXPECT_EQ(eight[96], 4 * 8 + 0);
  // 16 channels: bytes 0..2 channel 0 of frame 0, 3..5 channel 0 of frame 1, 6..8 channel 1 of frame 0.
  const std::vector<std::uint8_t> sixteen = encode(4, host);
  EXPECT_EQ(sixteen[0], 0 * 16 + 0);
  EXPECT_EQ(sixteen[3], 1 * 16 + 0);
  // Here a group spans only two frames, so channel 1 already follows after six bytes.
  EXPECT_EQ(sixteen[6], 0 * 16 + 1);
}

// The count comes back even when nothing is converted, so a caller can't use the return value to
// detect a missing pointer. All the calls share one output buffer, and a write by any of them
// fails the final comparison.
TEST(PackedPcmCodecs, NullRecordSourceOrDestinationWritesNothingAndReturnsTheCount) {
  for (const PackedCase& c : kCases) {
    const std::vector<std::uint8_t> block = testdata::bytes(512, Fill::Random);
    std::vector<std::uint8_t> out(512, kUntouched);
    EXPECT_EQ(portableTable().codec(c.decoder)(nullptr), 128u);
    EXPECT_EQ(portableTable().codec(c.encoder)(nullptr), 640u);
    EXPECT_EQ(callEntry(c.decoder, nullptr, out.data()), 128u);
    EXPECT_EQ(callEntry(c.encoder, nullptr, out.data()), 640u);
    EXPECT_EQ(callEntry(c.decoder, block.data(), nullptr), 128u);
    EXPECT_EQ(callEntry(c.encoder, block.data(), nullptr), 640u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(512, kUntouched));
  }
}

}  // namespace
