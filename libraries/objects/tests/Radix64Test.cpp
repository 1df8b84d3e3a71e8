/*
 * The tests drive the Radix64 encoder and decoder through one helper that wraps byte vectors in
 * buffers. Three bytes become four characters of six bits each, and the tests cover known groups,
 * short or foreign input and random round trips. The text holds no record of the original length,
 * so a partial last group comes back longer than it went in.
 */
#include "objects/Radix64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objects/ByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The codec takes its output first and its input second. The vector is passed by value so that the
// input buffer has writable bytes that live until the call is over.
Bytes run(void (*codec)(ByteBuffer&, ByteBuffer&), Bytes in) {
  ByteBuffer input(in.data(), static_cast<uint32_t>(in.size()));
  ByteBuffer output;
  codec(output, input);
  return Bytes(output.data(), output.data() + output.length());
}

Bytes textBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(Radix64, EmptyInputWritesNothing) {
  EXPECT_TRUE(run(encodeRadix64, {}).empty());
  EXPECT_TRUE(run(decodeRadix64, {}).empty());
}

TEST(Radix64, KnownGroups) {
  // The alphabet begins with the digits and ends with '/', the value 63. The bytes 04 20 C4 split
  // into the six-bit values 1, 2, 3 and 4, hence "1234".
  const struct {
    Bytes bytes;
    const char* text;
  } cases[] = {
      {{0, 0, 0}, "0000"},
      {{0xFF, 0xFF, 0xFF}, "////"},
      {{0x04, 0x20, 0xC4}, "1234"},
      {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "01234567"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(encodeRadix64, c.bytes), textBytes(c.text)) << c.text;
    EXPECT_EQ(run(decodeRadix64, textBytes(c.text)), c.bytes) << c.text;
  }
}

TEST(Radix64, MissingCharactersShortenTheLastGroup) {
  const struct {
    const char* text;
    size_t bytes;
  } cases[] = {{"1234", 3}, {"123", 2}, {"12", 1}, {"1", 0}, {"12341", 3}, {"1234123", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(decodeRadix64, textBytes(c.text)).size(), c.bytes) << c.text;
  }
  // The missing character's 255 takes part in the sum: 0x040000 + 0x2000 + 0xC0 + 0xFF.
  EXPECT_EQ(run(decodeRadix64, textBytes("123")), (Bytes{0x04, 0x21}));
}

TEST(Radix64, CharactersOutsideTheAlphabetCountAs255) {
  // Four values of 255, shifted by 18, 12, 6 and 0 bits and added, make 0x40C30BF. The low 24 bits
  // are kept, which are 0C 30 BF.
  EXPECT_EQ(run(decodeRadix64, textBytes("!!!!")), (Bytes{0x0C, 0x30, 0xBF}));
  // '=' is no padding sign here: it counts as 255 like other foreign characters and fills the last
  // byte.
  EXPECT_EQ(run(decodeRadix64, textBytes("000=")), (Bytes{0x00, 0x00, 0xFF}));
}

TEST(Radix64, WholeGroupsRoundTrip) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t groups = 0; groups <= 200; ++groups) {
    Bytes bytes(groups * 3);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
    }
    const Bytes text = run(encodeRadix64, bytes);
    ASSERT_EQ(text.size(), groups * 4);
    ASSERT_EQ(run(decodeRadix64, text), bytes) << groups;
  }
}

TEST(Radix64, PartialLastGroupIsCompletedWithZeros) {
  std::mt19937 random(8);
  for (size_t length = 1; length <= 100; ++length) {
    Bytes bytes(length);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
    }
    const Bytes text = run(encodeRadix64, bytes);
    // Adding 2 before dividing rounds up to whole groups: 4 bytes make 2 groups and 8 characters.
    ASSERT_EQ(text.size(), (length + 2) / 3 * 4);
    Bytes expected = bytes;
    // Those 4 bytes decode to 6, the last two being zero. A caller that needs the exact length
    // must keep it separately.
    expected.resize((length + 2) / 3 * 3, 0);
    ASSERT_EQ(run(decodeRadix64, text), expected) << length;
  }
}

}  // namespace
