// The encoders that convert whole words at a time, against byte-by-byte references, over random and
// extreme host words, every count up to a few runs and every source alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codecs/IsoCodecs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Marks the bytes around and behind the converted samples that a call has to leave alone.
constexpr std::uint8_t kSentinel = 0x5A;

// The device bytes of one host word, written one at a time.
using SampleReference = void (*)(std::uint32_t word, std::uint8_t* out);

struct WholeWordEncoder {
  const char* mName;
  IsoCodecFn mFn;
  // Bytes written per host word. It sets both the spacing of the reference output and the expected
  // result.
  std::uint32_t mSampleBytes;
  SampleReference mReference;
};

void PrintTo(const WholeWordEncoder& encoder, std::ostream* out) {
  *out << encoder.mName;
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// mReference.
const WholeWordEncoder kEncoders[] = {
    {"usbEncode32", usbEncode32, 4,
     [](std::uint32_t w, std::uint8_t* out) {
       for (int i = 0; i < 4; ++i) {
         // Lowest byte first: 0x12345678 gives 78 56 34 12.
         out[i] = static_cast<std::uint8_t>(w >> (8 * i));
       }
     }},
    {"usbEncode32Msb", usbEncode32Msb, 4,
     [](std::uint32_t w, std::uint8_t* out) {
       for (int i = 0; i < 4; ++i) {
         out[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
       }
     }},
    {"usbEncode24_HML", usbEncode24_HML, 3,
     [](std::uint32_t w, std::uint8_t* out) {
       for (int i = 0; i < 3; ++i) {
         // Shifts by 24, 16 and 8, so the lowest byte is never written: 0x12345678 gives 12 34 56.
         out[i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
       }
     }},
};

std::vector<std::uint32_t> randomWords(std::size_t count) {
  const std::uint32_t extremes[] = {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0, 1, 0x7FFFFF00u, 0x80000100u};
  // A fixed seed makes each run use the same words, so a failure can be repeated.
  std::mt19937 generator(11);
  std::vector<std::uint32_t> words(count);
  for (std::uint32_t& word : words) {
    const std::uint32_t pick = generator();
    // About one word in four is an extreme. The low two bits decide that and the remaining bits
    // choose which: a pick of 24 has low bits 0, and 24 >> 2 = 6 selects 0x80000100.
    word = (pick & 3) == 0 ? extremes[(pick >> 2) % std::size(extremes)] : generator();
  }
  return words;
}

class WholeWordEncoders : public testing::TestWithParam<WholeWordEncoder> {};

TEST_P(WholeWordEncoders, MatchTheByteReference) {
  const WholeWordEncoder& e = GetParam();
  // One more than a multiple of 8, so even the longest run leaves a remainder for steps of 2, 4 or
  // 8 samples.
  constexpr std::uint32_t kMaxSamples = 41;
  const std::vector<std::uint32_t> words = randomWords(kMaxSamples);
  for (std::uint32_t offset = 0; offset < 4; ++offset) {
    Bytes source(offset + 4 * kMaxSamples);
    // Copied as bytes because at offsets 1 to 3 the words are not aligned for access through a
    // word pointer.
    std::memcpy(source.data() + offset, words.data(), 4 * kMaxSamples);
    for (std::uint32_t samples = 0; samples <= kMaxSamples; ++samples) {
      // Leaves one guard byte before the samples and seven after the longest run.
      Bytes expected(e.mSampleBytes * kMaxSamples + 8, kSentinel);
      for (std::uint32_t i = 0; i < samples; ++i) {
        e.mReference(words[i], expected.data() + 1 + e.mSampleBytes * i);
      }
      Bytes actual(expected.size(), kSentinel);
      // The destination starts at an odd offset too. The capacity always fits all 41 samples, so
      // the count alone must stop the encoder.
      const IsoCodecArgs args{actual.data() + 1, source.data() + offset, samples, e.mSampleBytes * kMaxSamples};
      ASSERT_EQ(e.mFn(&args), samples * e.mSampleBytes) << "offset " << offset << " samples " << samples;
      // Compares whole buffers, which checks the guards and the unused sample slots along with the
      // output.
      ASSERT_EQ(actual, expected) << "offset " << offset << " samples " << samples;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(IsoCodecs, WholeWordEncoders, testing::ValuesIn(kEncoders),
                         [](const testing::TestParamInfo<WholeWordEncoder>& info) {
                           return std::string(info.param.mName);
                         });

}  // namespace
