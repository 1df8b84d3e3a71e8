/*
 * Checks the encoder entries that slice 32-bit host words into 48-byte device frames, 24 lane
 * bytes for each half. The parameterized suite compares every entry with the reference encoder,
 * and the plain tests pin single bits to positions worked out by hand. Regular entries write ten
 * frames in a row, while interrupt entries write twenty frames with gaps between some of them.
 * Some layouts send one host channel a frame late; its last sample travels to the next call in the
 * carry word, so calls on one stream must share that word and run in order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BitSliceReference.h"
#include "CodecTestData.h"
#include "PortableTable.h"

namespace {

using testdata::Fill;

// Nonzero, so that a byte left alone differs from written silence.
constexpr std::uint8_t kUntouched = 0xA5;
// Destination bytes: the output, then bytes that belong to the caller (the rest of a 512-byte bulk
// block, or 4 bytes behind an interrupt packet).
constexpr std::size_t kBlockDestinationBytes = 512;
// Twenty frames of 48 bytes and two gaps of 2 bytes make 964, and 4 bytes of the caller follow.
constexpr std::size_t kPacketDestinationBytes = 968;

// Sizes and the expected carry behaviour are derived from the layout and the interrupt flag, so
// the table in allEncoders() states each fact once.
struct EncoderCase {
  ULONG entry;
  std::string name;
  bool interrupt;
  reference::EncoderLayout layout;

  unsigned frames() const { return interrupt ? 20 : 10; }
  std::size_t hostSamples() const { return frames() * layout.hostChannels; }
  // Encoders report host bytes consumed, not bytes written: Direct02 takes 10 frames * 2 channels
  // * 4 = 80 bytes although it writes 480.
  ULONG count() const { return static_cast<ULONG>(hostSamples() * 4); }
  std::size_t destinationBytes() const { return interrupt ? kPacketDestinationBytes : kBlockDestinationBytes; }
  // A negative delayedHost marks a layout that sends all its channels undelayed; such an entry
  // must not touch the carry.
  bool delayed() const { return layout.delayedHost >= 0; }
};

void PrintTo(const EncoderCase& c, std::ostream* out) {
  *out << "entry " << c.entry << " " << c.name;
}

// Written out by hand because regular and interrupt entries are interleaved in the numbering. The
// names become part of the test names, so they may hold only letters, digits and underscores.
std::vector<EncoderCase> allEncoders() {
  using namespace reference;
  return {
      {22, "Direct02", false, directLayout(2)},    {23, "Direct04", false, directLayout(4)},
      {24, "Direct06", false, directLayout(6)},    {25, "Direct08", false, directLayout(8)},
      {26, "Direct06Int", true, directLayout(6)},  {27, "Direct08Int", true, directLayout(8)},
      {28, "Direct10Int", true, directLayout(10)}, {29, "Direct16Int", true, directLayout(16)},
      {30, "Direct10", false, directLayout(10)},   {31, "Direct12", false, directLayout(12)},
      {32, "Direct14", false, directLayout(14)},   {33, "Direct16", false, directLayout(16)},
      {34, "Mode0", false, outputModeLayout(0)},   {35, "Mode1", false, outputModeLayout(1)},
      {36, "Mode2", false, outputModeLayout(2)},   {37, "Mode3", false, outputModeLayout(3)},
      {38, "Orvista", false, orvistaLayout()},     {39, "OrvistaInt", true, orvistaLayout()},
  };
}

bool isOutputByte(const EncoderCase& c, std::size_t byte) {
  if (!c.interrupt) {
    return byte < 480;
  }
  // The gaps follow the ninth and the nineteenth frame: nine frames fill bytes 0 to 431, ten fill
  // 434 to 913 and the last fills 916 to 963.
  return byte < 964 && byte != 432 && byte != 433 && byte != 914 && byte != 915;
}

// Encodes into a destination prefilled with kUntouched; checks the count and that no byte outside the
// output changed.
std::vector<std::uint8_t> encode(const EncoderCase& c, const std::uint32_t* host, ULONG* carry) {
  std::vector<std::uint8_t> out(c.destinationBytes(), kUntouched);
  EXPECT_EQ(callEntry(c.entry, host, out.data(), carry), c.count());
  for (std::size_t byte = 0; byte < out.size(); ++byte) {
    if (!isOutputByte(c, byte)) {
      EXPECT_EQ(out[byte], kUntouched) << "byte " << byte << " outside the output";
    }
  }
  return out;
}

// Uses the same fill value as encode(), so the two vectors can be compared whole, with gaps and
// trailing bytes included.
std::vector<std::uint8_t> referenceEncode(const EncoderCase& c, const std::uint32_t* host, std::uint32_t& carry) {
  std::vector<std::uint8_t> out(c.destinationBytes(), kUntouched);
  reference::encodeFrames(c.layout, c.interrupt, c.frames(), host, carry, out.data());
  return out;
}

class BitSlicedEncoder : public testing::TestWithParam<EncoderCase> {};

// The second call continues the stream of the first. A wrong carry therefore shows twice, in the
// word itself and in the first frame of the next call.
TEST_P(BitSlicedEncoder, MatchesReferenceAcrossTwoCallsOnRandomZeroAndOneSamples) {
  const EncoderCase& c = GetParam();
  for (Fill fill : {Fill::Random, Fill::Zeros, Fill::Ones}) {
    for (unsigned seed = 1; seed <= (fill == Fill::Random ? 8u : 1u); ++seed) {
      const std::vector<std::uint32_t> host = testdata::words(2 * c.hostSamples(), fill, seed);
      // A random starting carry shows whether the first frame really sends it; the seed offset
      // keeps it from repeating the first host sample.
      const std::uint32_t initialCarry = testdata::words(1, Fill::Random, seed + 100)[0];
      // Codec and reference each advance a carry of their own, so an error in one cannot hide in
      // the other.
      ULONG carry = initialCarry;
      std::uint32_t referenceCarry = initialCarry;
      for (unsigned call = 0; call < 2; ++call) {
        const std::uint32_t* samples = host.data() + call * c.hostSamples();
        EXPECT_EQ(encode(c, samples, &carry), referenceEncode(c, samples, referenceCarry))
            << testdata::fillName(fill) << " seed " << seed << " call " << call;
        // Entries without a delayed channel must leave the caller's word as it was, even after two
        // calls.
        EXPECT_EQ(carry, c.delayed() ? referenceCarry : initialCarry) << "call " << call;
      }
    }
  }
}

// With every host bit set, a lane byte shows exactly which of its bits have a channel. The carry
// is all ones as well, because frame 0 of a delayed channel comes from it.
TEST_P(BitSlicedEncoder, LaneBitsWithoutChannelAreZero) {
  const EncoderCase& c = GetParam();
  const std::vector<std::uint32_t> host(c.hostSamples(), 0xFFFFFFFF);
  ULONG carry = 0xFFFFFFFF;
  const std::vector<std::uint8_t> out = encode(c, host.data(), &carry);
  const unsigned channels = c.layout.deviceChannels;
  // The first half takes the even channels and the second the odd ones, so an odd channel count
  // would give the first half one bit more. Six channels give 0x07 in both halves, sixteen give
  // 0xFF.
  const std::uint8_t halfA = static_cast<std::uint8_t>((1u << ((channels + 1) / 2)) - 1);
  const std::uint8_t halfB = static_cast<std::uint8_t>((1u << (channels / 2)) - 1);
  for (unsigned frame = 0; frame < c.frames(); ++frame) {
    // Regular frames lie back to back, whereas interrupt frames have to step over the gaps.
    const std::size_t start = c.interrupt ? reference::interruptFrameOffset(frame) : 48 * frame;
    for (unsigned lane = 0; lane < 24; ++lane) {
      EXPECT_EQ(out[start + lane], halfA) << "frame " << frame << " lane " << lane;
      EXPECT_EQ(out[start + 24 + lane], halfB) << "frame " << frame << " lane " << lane;
    }
  }
}

// A regular entry without a source clears its 480 bytes, but an interrupt entry leaves the packet
// alone. Neither consumes a sample, so the carry must survive for the next call.
TEST_P(BitSlicedEncoder, NullSourceWritesSilenceOnlyInTheRegularFormAndKeepsTheCarry) {
  const EncoderCase& c = GetParam();
  ULONG carry = 0x12345600;
  const std::vector<std::uint8_t> out = encode(c, nullptr, &carry);
  for (std::size_t byte = 0; byte < out.size(); ++byte) {
    const std::uint8_t expected = c.interrupt || byte >= 480 ? kUntouched : 0;
    ASSERT_EQ(out[byte], expected) << "byte " << byte;
  }
  EXPECT_EQ(carry, 0x12345600u);
}

// No frame is sent without a destination, so a delayed sample waiting in the carry must not be
// replaced.
TEST_P(BitSlicedEncoder, NullRecordAndNullDestinationReturnTheCountAndKeepTheCarry) {
  const EncoderCase& c = GetParam();
  const std::vector<std::uint32_t> host = testdata::words(c.hostSamples(), Fill::Random);
  ULONG carry = 0x12345600;
  EXPECT_EQ(portableTable().codec(c.entry)(nullptr), c.count());
  EXPECT_EQ(callEntry(c.entry, host.data(), nullptr, &carry), c.count());
  EXPECT_EQ(carry, 0x12345600u);
}

INSTANTIATE_TEST_SUITE_P(AllEntries, BitSlicedEncoder, testing::ValuesIn(allEncoders()),
                         [](const testing::TestParamInfo<EncoderCase>& info) {
                           return "Entry" + std::to_string(info.param.entry) + info.param.name;
                         });

// Encodes the same host frame ten times with the regular entry; returns frame `frame` of the block.
std::vector<std::uint8_t> encodeRepeated(ULONG entry, unsigned channels, const std::vector<std::uint32_t>& frameWords,
                                         ULONG* carry = nullptr) {
  // Equal frames make the expected bytes depend only on the position within a frame. frameWords
  // must hold at least `channels` words.
  std::vector<std::uint32_t> host;
  for (unsigned frame = 0; frame < 10; ++frame) {
    host.insert(host.end(), frameWords.begin(), frameWords.begin() + channels);
  }
  std::vector<std::uint8_t> out(480, kUntouched);
  callEntry(entry, host.data(), out.data(), carry);
  // The whole block goes back, so callers take byte % 48 to find the place in a frame.
  return out;
}

// Bit 31 of channel 0 goes to lane 0 of the first half, byte 0. Bit 8 of channel 1 goes to lane 23
// of the second half, byte 24 + 23 = 47.
TEST(BitSlicedEncoderLayout, TwoChannelTopAndBottomBitsLandInFirstAndLastLane) {
  const std::vector<std::uint8_t> out = encodeRepeated(22, 2, {0x80000000, 0x00000100});
  for (std::size_t byte = 0; byte < out.size(); ++byte) {
    const std::size_t inFrame = byte % 48;
    EXPECT_EQ(out[byte], inFrame == 0 || inFrame == 47 ? 0x01 : 0x00) << "byte " << byte;
  }
}

TEST(BitSlicedEncoderLayout, LowByteOfHostWordIsNotSent) {
  const std::vector<std::uint8_t> out = encodeRepeated(33, 16, std::vector<std::uint32_t>(16, 0x000000FF));
  EXPECT_EQ(out, std::vector<std::uint8_t>(480, 0));
}

// Channel c uses lane bit c / 2 in half c % 2, and host bit b uses lane 31 - b. Channel 3 with bit
// 26 gives lane 5 of the second half, byte 24 + 5 = 29, and lane bit 1, value 0x02. The last row
// sets a bit of the unsent low byte and expects silence.
TEST(BitSlicedEncoderLayout, EachHostBitReachesExactlyOneLaneBit) {
  struct Case {
    unsigned channel;
    unsigned hostBit;
    std::size_t byteInFrame;
    std::uint8_t value;
  };
  const Case cases[] = {
      {0, 31, 0, 0x01},  {1, 8, 47, 0x01},  {15, 31, 24, 0x80}, {14, 8, 23, 0x80},
      {3, 26, 29, 0x02}, {8, 19, 12, 0x10}, {9, 24, 31, 0x10},  {6, 0, 0, 0x00},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> frame(16, 0);
    frame[c.channel] = 1u << c.hostBit;
    const std::vector<std::uint8_t> out = encodeRepeated(33, 16, frame);
    for (std::size_t byte = 0; byte < out.size(); ++byte) {
      const std::uint8_t expected = byte % 48 == c.byteInFrame ? c.value : 0;
      EXPECT_EQ(out[byte], expected) << "channel " << c.channel << " bit " << c.hostBit << " byte " << byte;
    }
  }
}

// The host samples are all zero, so the one set output bit can only come from the carry. Its bit
// 31 lands in lane 0 of frame 0 at lane bit 4, which is 0x10 in byte 0.
TEST(BitSlicedEncoderCarry, ModeTwoSendsTheCarryInFrameZeroAndStoresTheLastFrame) {
  ULONG carry = 0x80000000;
  const std::vector<std::uint8_t> out = encodeRepeated(36, 8, std::vector<std::uint32_t>(8, 0), &carry);
  for (std::size_t byte = 0; byte < out.size(); ++byte) {
    EXPECT_EQ(out[byte], byte == 0 ? 0x10 : 0x00) << "byte " << byte;
  }
  EXPECT_EQ(carry, 0u);
}

TEST(BitSlicedEncoderCarry, ModeOneCarriesHostChannelThreeIntoTheNextCall) {
  std::vector<std::uint32_t> host(80, 0);
  // Channel 3 of the last of ten frames. Bit 31 is clear and bits 30 to 8 are set, so lane 0 must
  // differ from the other 23 lanes when the sample is sent.
  host[9 * 8 + 3] = 0x7FFFFF00;
  ULONG carry = 0;
  std::vector<std::uint8_t> out(480);
  callEntry(35, host.data(), out.data(), &carry);
  EXPECT_EQ(carry, 0x7FFFFF00u);

  // The second call has silent input, so what shows at lane bit 4 of its first frame is the sample
  // kept from the first call.
  const std::vector<std::uint32_t> silence(80, 0);
  callEntry(35, silence.data(), out.data(), &carry);
  EXPECT_EQ(out[0] & 0x10, 0);
  for (std::size_t lane = 1; lane < 24; ++lane) {
    EXPECT_EQ(out[lane] & 0x10, 0x10) << "lane " << lane;
  }
  EXPECT_EQ(carry, 0u);
}

// Host channel 8 is set in every frame and appears undelayed in the second half, which is device
// channel 9. Host channel 9 is set in frame 0 only and appears in the first half, device channel
// 8, one frame later.
TEST(BitSlicedEncoderCarry, OrvistaSwapsChannelsEightAndNineAndDelaysNine) {
  std::vector<std::uint32_t> host(100, 0);
  for (unsigned frame = 0; frame < 10; ++frame) {
    host[frame * 10 + 8] = 0x80000000;
  }
  host[9] = 0x80000000;
  ULONG carry = 0;
  std::vector<std::uint8_t> out(480);
  callEntry(38, host.data(), out.data(), &carry);
  for (unsigned frame = 0; frame < 10; ++frame) {
    EXPECT_EQ(out[48 * frame + 24] & 0x10, 0x10) << "frame " << frame;
    EXPECT_EQ(out[48 * frame] & 0x10, frame == 1 ? 0x10 : 0x00) << "frame " << frame;
  }
}

TEST(BitSlicedEncoderCarry, InterruptOrvistaCarriesAcrossPackets) {
  std::vector<std::uint32_t> host(200, 0);
  // Channel 9 of the last of twenty frames, so the sample cannot go out in this packet and has to
  // wait in the carry.
  host[19 * 10 + 9] = 0x80000000;
  ULONG carry = 0;
  std::vector<std::uint8_t> out(964);
  callEntry(39, host.data(), out.data(), &carry);
  EXPECT_EQ(carry, 0x80000000u);
  const std::vector<std::uint32_t> silence(200, 0);
  callEntry(39, silence.data(), out.data(), &carry);
  for (std::size_t byte = 0; byte < out.size(); ++byte) {
    // The gap bytes are not part of the output, so nothing is expected of them.
    if (byte != 432 && byte != 433 && byte != 914 && byte != 915) {
      EXPECT_EQ(out[byte], byte == 0 ? 0x10 : 0x00) << "byte " << byte;
    }
  }
}

}  // namespace
