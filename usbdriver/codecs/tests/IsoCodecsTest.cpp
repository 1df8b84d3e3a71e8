/*
 * Checks the isochronous converters one call at a time, first against hand-written bytes and then
 * against rules they all share. The literal cases pass through convert(), which gives the
 * converter a sentinel-padded destination and returns its result beside the whole buffer, so a
 * stray write shows up. The second suite takes frame sizes from a table and tests each converter
 * at every destination capacity and with null or zero arguments. Decoders count device bytes in
 * and report host words out; encoders count device samples in and report bytes out, and the
 * expectations in both suites depend on that difference.
 */
#include "codecs/IsoCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

// Fills destinations before a call, so a byte that still holds it afterwards counts as not
// written.
constexpr std::uint8_t kSentinel = 0xA5;

// Copies the words in the machine's own byte order, which is how the converters see host samples
// in memory: on x86, 0x12345678 becomes 78 56 34 12.
Bytes bytesOfWords(const Words& words) {
  Bytes bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// A distinct host word per index: bytes 0x1i, 0x2i, 0x3i, 0x4i from the top.
std::uint32_t hostWord(std::uint32_t index) {
  // Index 1 gives 0x11213141. The high digit of a byte tells its place in the word and the low
  // digit tells the index, so a misplaced byte in a failure can be traced to its source as long as
  // the index stays below 16.
  return ((0x10 + index) << 24) | ((0x20 + index) << 16) | ((0x30 + index) << 8) | (0x40 + index);
}

Words hostWords(std::uint32_t count) {
  Words words(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    words[i] = hostWord(i);
  }
  return words;
}

// The 24-bit standard bytes (L, M, H) of the listed host words.
Bytes standard24Of(std::initializer_list<std::uint32_t> indices) {
  Bytes bytes;
  for (std::uint32_t index : indices) {
    const std::uint32_t word = hostWord(index);
    // The lowest byte of the word is dropped: index 1, word 0x11213141, yields 31 21 11.
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
                               static_cast<std::uint8_t>(word >> 24)});
  }
  return bytes;
}

// The 16-bit values v written little-endian, from host words whose top halves are the values.
Bytes pcm16Of(std::initializer_list<std::uint16_t> values) {
  Bytes bytes;
  for (std::uint16_t value : values) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
  }
  return bytes;
}

// Word i carries the value i in its top half, so the output of a 16-bit encoder reads directly as
// a list of source indices.
Words topHalves(std::uint32_t count) {
  Words words(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The low half is filled and above 0x8000, so an encoder that took the wrong half, or rounded
    // up instead of truncating, would not produce i.
    words[i] = (i << 16) | 0xBEEF;
  }
  return words;
}

// Runs a converter into a destination of `capacity` bytes followed by sentinel bytes; returns the
// result and the whole destination buffer.
struct Conversion {
  // Host words written for a decoder, bytes written for an encoder.
  std::uint32_t mResult;
  Bytes mDestination;
};

// The capacity passed on excludes the 64 extra bytes, so they must still hold the sentinel after
// the call.
Conversion convert(IsoCodecFn fn, const Bytes& source, std::uint32_t count, std::uint32_t capacity) {
  Bytes destination(capacity + 64, kSentinel);
  const IsoCodecArgs args{destination.data(), source.data(), count, capacity};
  // A braced list is evaluated from left to right, so the converter has finished before the
  // destination is copied into the result. Passing the two as ordinary function arguments would
  // lose that order.
  return {fn(&args), destination};
}

// One literal conversion: source bytes and count in, exact destination bytes and return value out.
struct ConversionCase {
  const char* mName;
  IsoCodecFn mFn;
  Bytes mSource;
  // Device bytes for a decoder. For an encoder it is the number of device samples to produce,
  // which can be fewer than the host words supplied: usbEncode24Map4To2 gets 8 words and a count
  // of 4.
  std::uint32_t mCount;
  Bytes mExpected;
  std::uint32_t mResult;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A failure then shows the case's name instead of a dump of its bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) {
  *out << c.mName;
}

// Instantiated twice below, once with decoder cases and once with encoder cases.
class IsoConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(IsoConversion, WritesTheExpectedBytesAndCount) {
  const ConversionCase& c = GetParam();
  // The capacity is exactly the expected length, so the sentinel region begins right behind the
  // last expected byte.
  const Conversion run = convert(c.mFn, c.mSource, c.mCount, static_cast<std::uint32_t>(c.mExpected.size()));
  EXPECT_EQ(run.mResult, c.mResult);
  EXPECT_EQ(Bytes(run.mDestination.begin(), run.mDestination.begin() + c.mExpected.size()), c.mExpected);
  // Covers the 64 bytes past the capacity; the assertion ends the test at the first one that was
  // overwritten.
  for (std::size_t i = c.mExpected.size(); i < run.mDestination.size(); ++i) {
    ASSERT_EQ(run.mDestination[i], kSentinel) << "byte " << i;
  }
}

// Same byte order as standard24Of, low to high without the lowest byte, but for any word:
// 0x12345600 gives 56 34 12.
Bytes sample24(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// 24 bytes that serve as two 4-channel frames or as four 2-channel frames. The Expand2To6 case
// takes the first 12 bytes, which are two 2-channel frames.
const Bytes kTwoFramesOf4 =
    concat({sample24(0x11111100), sample24(0x22222200), sample24(0x33333300), sample24(0x44444400),
            sample24(0x55555500), sample24(0x66666600), sample24(0x77777700), sample24(0x88888800)});

// Decoded samples sit at the top of the host word with zeros below: bytes 56 34 12 become
// 0x12345600. The Expand cases also put zero words in the channels the device lacks, so 24 bytes
// in 2To4 are four frames and 16 words. In the partial-sample case, 5 bytes hold one 3-byte sample
// and the last two are ignored.
INSTANTIATE_TEST_SUITE_P(
    Decoders, IsoConversion,
    testing::Values(
        ConversionCase{
            "usbDecode16", usbDecode16, {0x00, 0x80, 0xFF, 0x7F}, 4, bytesOfWords({0x80000000, 0x7FFF0000}), 2},
        ConversionCase{"usbDecode16MonoToStereo",
                       usbDecode16MonoToStereo,
                       {0x00, 0x80, 0x34, 0x12, 0xFF, 0x7F},
                       6,
                       bytesOfWords({0x80000000, 0x80000000, 0x12340000, 0x12340000, 0x7FFF0000, 0x7FFF0000}),
                       6},
        ConversionCase{"usbDecode24",
                       usbDecode24,
                       {0x56, 0x34, 0x12, 0x00, 0x00, 0x80},
                       6,
                       bytesOfWords({0x12345600, 0x80000000}),
                       2},
        ConversionCase{"usbDecode24_HML", usbDecode24_HML, {0x12, 0x34, 0x56}, 3, bytesOfWords({0x12345600}), 1},
        ConversionCase{"usbDecode24_HLM", usbDecode24_HLM, {0x12, 0x56, 0x34}, 3, bytesOfWords({0x12345600}), 1},
        ConversionCase{"usbDecode24TrailingPartialSample",
                       usbDecode24,
                       {0x56, 0x34, 0x12, 0x01, 0x02},
                       5,
                       bytesOfWords({0x12345600}),
                       1},
        ConversionCase{"usbDecode24Expand2To4", usbDecode24Expand2To4, kTwoFramesOf4, 24,
                       bytesOfWords({0x11111100, 0x22222200, 0, 0, 0x33333300, 0x44444400, 0, 0, 0x55555500, 0x66666600,
                                     0, 0, 0x77777700, 0x88888800, 0, 0}),
                       16},
        ConversionCase{"usbDecode24Expand2To6", usbDecode24Expand2To6,
                       Bytes(kTwoFramesOf4.begin(), kTwoFramesOf4.begin() + 12), 12,
                       bytesOfWords({0x11111100, 0x22222200, 0, 0, 0, 0, 0x33333300, 0x44444400, 0, 0, 0, 0}), 12},
        ConversionCase{"usbDecode24Expand4To6", usbDecode24Expand4To6, kTwoFramesOf4, 24,
                       bytesOfWords({0x11111100, 0x22222200, 0x33333300, 0x44444400, 0, 0, 0x55555500, 0x66666600,
                                     0x77777700, 0x88888800, 0, 0}),
                       12},
        ConversionCase{"usbDecode32Msb", usbDecode32Msb, {0x12, 0x34, 0x56, 0x78}, 4, bytesOfWords({0x12345678}), 1},
        ConversionCase{"usbDecode32",
                       usbDecode32,
                       {0x78, 0x56, 0x34, 0x12, 0xFF, 0x00, 0x00, 0x80},
                       8,
                       bytesOfWords({0x12345678, 0x800000FF}),
                       2}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.mName); });

// Four different bytes, so each output order is distinguishable. The 24-bit encoders drop 0x78 and
// the 16-bit one keeps just 0x1234.
const Bytes kWord12345678 = bytesOfWords({0x12345678});

// The Map cases list which host words reach the device: 4To2 takes words 0, 1 of the first frame
// and 4, 5 of the next. In WholeFramesOnly a count of 3 holds one 2-channel frame, so 2 samples or
// 6 bytes come out. Block4 writes the even-indexed samples of a block and then the odd ones, at
// most 8 samples to a block; 12 samples give 0 2 4 6 1 3 5 7 followed by a shorter block, 8 10 9
// 11.
INSTANTIATE_TEST_SUITE_P(
    Encoders, IsoConversion,
    testing::Values(ConversionCase{"usbEncode32", usbEncode32, kWord12345678, 1, {0x78, 0x56, 0x34, 0x12}, 4},
                    ConversionCase{"usbEncode32Msb", usbEncode32Msb, kWord12345678, 1, {0x12, 0x34, 0x56, 0x78}, 4},
                    ConversionCase{"usbEncode24STD", usbEncode24STD, kWord12345678, 1, {0x56, 0x34, 0x12}, 3},
                    ConversionCase{"usbEncode24_HML", usbEncode24_HML, kWord12345678, 1, {0x12, 0x34, 0x56}, 3},
                    ConversionCase{"usbEncode24_HLM", usbEncode24_HLM, kWord12345678, 1, {0x12, 0x56, 0x34}, 3},
                    ConversionCase{"usbEncode16", usbEncode16, kWord12345678, 1, {0x34, 0x12}, 2},
                    ConversionCase{"usbEncode24STD_Swap", usbEncode24STD_Swap, bytesOfWords(hostWords(4)), 4,
                                   standard24Of({1, 0, 3, 2}), 12},
                    ConversionCase{"usbEncode24Map4To2", usbEncode24Map4To2, bytesOfWords(hostWords(8)), 4,
                                   standard24Of({0, 1, 4, 5}), 12},
                    ConversionCase{"usbEncode24Map4To4Dup12", usbEncode24Map4To4Dup12, bytesOfWords(hostWords(4)), 4,
                                   standard24Of({0, 1, 0, 1}), 12},
                    ConversionCase{"usbEncode24Map4To4Swap", usbEncode24Map4To4Swap, bytesOfWords(hostWords(4)), 4,
                                   standard24Of({2, 3, 0, 1}), 12},
                    ConversionCase{"usbEncode24Map4To4Dup34", usbEncode24Map4To4Dup34, bytesOfWords(hostWords(4)), 4,
                                   standard24Of({2, 3, 2, 3}), 12},
                    ConversionCase{"usbEncode24Map6To2", usbEncode24Map6To2, bytesOfWords(hostWords(12)), 4,
                                   standard24Of({0, 1, 6, 7}), 12},
                    ConversionCase{"usbEncode24Map6To2WholeFramesOnly", usbEncode24Map6To2, bytesOfWords(hostWords(6)),
                                   3, standard24Of({0, 1}), 6},
                    ConversionCase{"usbEncode24Map6To4", usbEncode24Map6To4, bytesOfWords(hostWords(12)), 8,
                                   standard24Of({0, 1, 2, 3, 6, 7, 8, 9}), 24},
                    ConversionCase{"usbEncode16Block4", usbEncode16Block4, bytesOfWords(topHalves(8)), 8,
                                   pcm16Of({0, 2, 4, 6, 1, 3, 5, 7}), 16},
                    ConversionCase{"usbEncode16Block4TailOf4", usbEncode16Block4, bytesOfWords(topHalves(12)), 12,
                                   pcm16Of({0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 9, 11}), 24},
                    ConversionCase{"usbEncode16Block4TailOf6", usbEncode16Block4, bytesOfWords(topHalves(6)), 6,
                                   pcm16Of({0, 2, 4, 1, 3, 5}), 12}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.mName); });

// Every converter with the sizes of one frame: count units and destination bytes per source frame.
struct Converter {
  const char* mName;
  IsoCodecFn mFn;
  // Selects the unit of the result: resultBytes() multiplies a decoder's word count by 4 and takes
  // an encoder's result as it is.
  bool mDecoder;
  std::uint32_t mSourceFrameBytes;  // device bytes (decoders) or host bytes (encoders) per frame
  // Equals mSourceFrameBytes for decoders, whose count is in bytes. For encoders it is the number
  // of device samples in a frame.
  std::uint32_t mCountPerFrame;     // count units per frame
  std::uint32_t mOutputFrameBytes;  // destination bytes per frame
};

void PrintTo(const Converter& c, std::ostream* out) {
  *out << c.mName;
}

// A frame here is the smallest group a converter must write whole or not at all, so a wrong size
// breaks the capacity test. For usbEncode24Map6To2, 24 host bytes are six words, of which two
// become device samples (count 2) of 3 bytes each, 6 bytes in all.
const Converter kConverters[] = {
    {"usbDecode16", usbDecode16, true, 2, 2, 4},
    {"usbDecode16MonoToStereo", usbDecode16MonoToStereo, true, 2, 2, 8},
    {"usbDecode24", usbDecode24, true, 3, 3, 4},
    {"usbDecode24_HLM", usbDecode24_HLM, true, 3, 3, 4},
    {"usbDecode24_HML", usbDecode24_HML, true, 3, 3, 4},
    {"usbDecode24Expand2To4", usbDecode24Expand2To4, true, 6, 6, 16},
    {"usbDecode24Expand2To6", usbDecode24Expand2To6, true, 6, 6, 24},
    {"usbDecode24Expand4To6", usbDecode24Expand4To6, true, 12, 12, 24},
    {"usbDecode32Msb", usbDecode32Msb, true, 4, 4, 4},
    {"usbDecode32", usbDecode32, true, 4, 4, 4},
    {"usbEncode16", usbEncode16, false, 4, 1, 2},
    {"usbEncode16Block4", usbEncode16Block4, false, 4, 1, 2},
    {"usbEncode24STD", usbEncode24STD, false, 4, 1, 3},
    {"usbEncode24STD_Swap", usbEncode24STD_Swap, false, 8, 2, 6},
    {"usbEncode24_HLM", usbEncode24_HLM, false, 4, 1, 3},
    {"usbEncode24_HML", usbEncode24_HML, false, 4, 1, 3},
    {"usbEncode24Map4To2", usbEncode24Map4To2, false, 16, 2, 6},
    {"usbEncode24Map4To4Dup12", usbEncode24Map4To4Dup12, false, 16, 4, 12},
    {"usbEncode24Map4To4Swap", usbEncode24Map4To4Swap, false, 16, 4, 12},
    {"usbEncode24Map4To4Dup34", usbEncode24Map4To4Dup34, false, 16, 4, 12},
    {"usbEncode24Map6To2", usbEncode24Map6To2, false, 24, 2, 6},
    {"usbEncode24Map6To4", usbEncode24Map6To4, false, 24, 4, 12},
    {"usbEncode32Msb", usbEncode32Msb, false, 4, 1, 4},
    {"usbEncode32", usbEncode32, false, 4, 1, 4},
};

class EveryConverter : public testing::TestWithParam<Converter> {
 protected:
  // Keeps the capacity sweep short: the largest output frame is 24 bytes, so a converter is run
  // for at most 481 capacities, twice each.
  static constexpr std::uint32_t kFrames = 20;

  Bytes source() const {
    Bytes bytes(GetParam().mSourceFrameBytes * kFrames);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Since 37 is odd, the pattern repeats only after 256 bytes, and neighbouring bytes differ,
      // so swapped or shifted bytes change the output.
      bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return bytes;
  }
  std::uint32_t count() const { return GetParam().mCountPerFrame * kFrames; }
  std::uint32_t fullBytes() const { return GetParam().mOutputFrameBytes * kFrames; }
  // The result of a call in destination bytes.
  std::uint32_t resultBytes(std::uint32_t result) const { return GetParam().mDecoder ? result * 4 : result; }
};

// Offers the full source with each capacity from zero to the full size and expects the output to
// end at a frame boundary. With 6-byte output frames, a capacity of 17 must give 2 frames, that is
// 12 bytes.
TEST_P(EveryConverter, StopsAtTheDestinationCapacity) {
  const Converter& c = GetParam();
  const Bytes input = source();
  for (std::uint32_t capacity = 0; capacity <= fullBytes(); ++capacity) {
    SCOPED_TRACE(capacity);
    const Conversion run = convert(c.mFn, input, count(), capacity);
    const std::uint32_t written = resultBytes(run.mResult);
    const std::uint32_t wholeFrames = capacity / c.mOutputFrameBytes;
    ASSERT_EQ(written, wholeFrames * c.mOutputFrameBytes);
    // Starts at the end of the whole frames rather than at the capacity, so a partial frame
    // written into the leftover room fails too.
    for (std::size_t i = written; i < run.mDestination.size(); ++i) {
      ASSERT_EQ(run.mDestination[i], kSentinel) << "byte " << i;
    }
    // Cutting by capacity must equal asking for that many frames in the first place. This matters
    // for usbEncode16Block4, whose layout depends on the number of samples: the limit has to be
    // applied before the block is arranged, not while it is being written.
    const Conversion shorter = convert(c.mFn, input, wholeFrames * c.mCountPerFrame, written);
    ASSERT_EQ(shorter.mResult, run.mResult);
    ASSERT_TRUE(std::equal(run.mDestination.begin(), run.mDestination.begin() + written, shorter.mDestination.begin()));
  }
}

// A null source or destination leaves memory alone yet still returns the count of a full
// conversion, while a null record, a zero count or a zero capacity returns 0.
TEST_P(EveryConverter, NullArgumentsConvertNothing) {
  const Converter& c = GetParam();
  const Bytes input = source();
  Bytes destination(fullBytes(), kSentinel);
  const Bytes untouched = destination;
  const std::uint32_t full = convert(c.mFn, input, count(), fullBytes()).mResult;
  // Makes sure the reference result is the full, nonzero one; otherwise the comparisons with it
  // below could pass for a converter that returns 0.
  ASSERT_EQ(resultBytes(full), fullBytes());

  EXPECT_EQ(c.mFn(nullptr), 0u);
  const IsoCodecArgs noSource{destination.data(), nullptr, count(), fullBytes()};
  EXPECT_EQ(c.mFn(&noSource), full);
  const IsoCodecArgs noDestination{nullptr, input.data(), count(), fullBytes()};
  EXPECT_EQ(c.mFn(&noDestination), full);
  const IsoCodecArgs noCount{destination.data(), input.data(), 0, fullBytes()};
  EXPECT_EQ(c.mFn(&noCount), 0u);
  const IsoCodecArgs noCapacity{destination.data(), input.data(), count(), 0};
  EXPECT_EQ(c.mFn(&noCapacity), 0u);
  // The calls above that were given a destination all share this buffer, so one comparison at the
  // end shows that none of them wrote to it.
  EXPECT_EQ(destination, untouched);
}

INSTANTIATE_TEST_SUITE_P(IsoCodecs, EveryConverter, testing::ValuesIn(kConverters),
                         [](const testing::TestParamInfo<Converter>& info) { return std::string(info.param.mName); });

}  // namespace
