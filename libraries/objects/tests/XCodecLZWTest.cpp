/*
 * Checks that XCodecLZW turns bytes into codes of growing width and back, using known bytes, round
 * trips and damaged streams. The encode and decode helpers wrap a vector in an Input, run the
 * codec into a fresh buffer and return the bytes written, failing the test if the codec reports
 * failure. packCodes builds streams by hand, so decoding can be tried on chosen code sequences.
 * One codec serves several calls within a test, so results must not depend on what an earlier call
 * left behind.
 */
#include "objects/XCodecLZW.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objects/ByteBuffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A buffer whose capacity is exactly the bytes, as the codec reads the whole capacity.
class Input {
 public:
  explicit Input(const Bytes& bytes) : mBytes(bytes), mBuffer(mBytes.data(), static_cast<uint32_t>(mBytes.size())) {}
  ByteBuffer& buffer() { return mBuffer; }

 private:
  // mBuffer is built from mBytes.data(), and members are initialised in declaration order, so
  // mBytes must stay first.
  Bytes mBytes;
  ByteBuffer mBuffer;
};

Bytes bytesOf(const ByteBuffer& buffer) {
  return Bytes(buffer.data(), buffer.data() + buffer.length());
}

Bytes encode(XCodecLZW& codec, const Bytes& bytes) {
  Input input(bytes);
  ByteBuffer output;
  EXPECT_TRUE(codec.encode(input.buffer(), output));
  return bytesOf(output);
}

// Success is expected for damaged streams too: a bad code ends decoding, and only the shorter
// output shows it.
Bytes decode(XCodecLZW& codec, const Bytes& bytes) {
  Input input(bytes);
  ByteBuffer output;
  EXPECT_TRUE(codec.decode(input.buffer(), output));
  return bytesOf(output);
}

// Packs codes with the decoder's widths: 9 bits from the first code (and again after every 3840 codes), one bit
// more after 256, 768 and 1792 codes.
Bytes packCodes(const std::vector<uint32_t>& codes) {
  Bytes bytes;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const size_t index = i % 3840;
    const int width = index < 256 ? 9 : index < 768 ? 10 : index < 1792 ? 11 : 12;
    // A code must fit its width, or its high bits would change the code before it. At most 7 bits
    // are left over from earlier, so no more than 7 + 12 = 19 are pending; older bits that shift
    // out have been written.
    bits = (bits << width) | codes[i];
    count += width;
    while (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  // Zero bits fill up the last byte: code 65 alone is 001000001, which gives 0x20 and then 0x80.
  if (count > 0) {
    bytes.push_back(static_cast<uint8_t>(bits << (8 - count)));
  }
  return bytes;
}

Bytes textBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(XCodecLZW, EmptyInputGivesEmptyOutput) {
  XCodecLZW codec;
  EXPECT_TRUE(encode(codec, {}).empty());
  EXPECT_TRUE(decode(codec, {}).empty());
}

// ABAB becomes 65, 66 and then 256, the table's first added string, AB; the 27 bits take four
// bytes.
TEST(XCodecLZW, KnownEncodings) {
  const struct {
    const char* text;
    Bytes encoded;
  } cases[] = {
      {"A", {0x20, 0x80}},
      {"ABAB", {0x20, 0x90, 0xA0, 0x00}},
  };
  XCodecLZW codec;
  for (const auto& c : cases) {
    EXPECT_EQ(encode(codec, textBytes(c.text)), c.encoded) << c.text;
    EXPECT_EQ(decode(codec, c.encoded), textBytes(c.text)) << c.text;
  }
  EXPECT_EQ(packCodes({65, 66, 256}), (Bytes{0x20, 0x90, 0xA0, 0x00}));
}

TEST(XCodecLZW, RoundTripsOfStructuredInputs) {
  std::string classic;
  for (int i = 0; i < 50; ++i) {
    classic += "TOBEORNOTTOBEORTOBEORNOT#";
  }
  std::string counting;
  for (int i = 0; i < 20000; ++i) {
    counting += std::to_string(i * 7 % 1000) + " ";
  }
  // In a run of one value each code covers one byte more than the last, so 3840 codes cover 3840 x
  // 3841 / 2 = 7374720 bytes; 8000000 zeros therefore pass the restart.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"one byte repeated", Bytes(5000, 'a')},
      {"zeros across resets", Bytes(8000000, 0)},
      {"two bytes", textBytes("ab")},
      {"classic", textBytes(classic)},
      {"text across resets", textBytes(counting)},
  };
  XCodecLZW codec;
  for (const auto& c : cases) {
    const Bytes encoded = encode(codec, c.bytes);
    EXPECT_EQ(decode(codec, encoded), c.bytes) << c.name;
  }
}

TEST(XCodecLZW, RoundTripsOfRandomInputsOfManyLengths) {
  std::mt19937 random(1234);
  XCodecLZW codec;
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n) {
    lengths.push_back(n);
  }
  for (size_t n : {511u, 512u, 513u, 1023u, 1024u, 4095u, 4096u, 4097u, 8192u, 20000u, 100000u}) {
    lengths.push_back(n);
  }
  for (size_t length : lengths) {
    for (int alphabet : {2, 16, 256}) {
      Bytes bytes(length);
      for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random() % alphabet);
      }
      const Bytes encoded = encode(codec, bytes);
      ASSERT_EQ(decode(codec, encoded), bytes) << "length " << length << " alphabet " << alphabet;
    }
  }
}

TEST(XCodecLZW, CodeAboveTheNextCodeEndsDecoding) {
  XCodecLZW codec;
  EXPECT_EQ(decode(codec, packCodes({'H', 'i', 300, 'x'})), textBytes("Hi"));
  // 256 is the code about to be defined, so it means the previous string plus its own first byte:
  // a, then aa. 257 lies beyond it and ends decoding.
  EXPECT_EQ(decode(codec, packCodes({'a', 256})), textBytes("aaa"));
  EXPECT_EQ(decode(codec, packCodes({'a', 257})), textBytes("a"));
}

TEST(XCodecLZW, UndefinedFirstCodesAreRefused) {
  XCodecLZW codec;
  EXPECT_TRUE(decode(codec, packCodes({256, 'a'})).empty());
  EXPECT_TRUE(decode(codec, packCodes({511})).empty());

  std::vector<uint32_t> codes(3840, 'q');
  const Bytes full = decode(codec, packCodes(codes));
  EXPECT_EQ(full, Bytes(3840, 'q'));
  // The table starts again after 3840 codes, so 256 has no meaning here and the q after it is not
  // decoded either.
  codes.push_back(256);
  codes.push_back('q');
  EXPECT_EQ(decode(codec, packCodes(codes)), Bytes(3840, 'q'));
  codes.back() = 'r';
  codes[3840] = 'p';
  Bytes expected(3840, 'q');
  expected.push_back('p');
  expected.push_back('r');
  EXPECT_EQ(decode(codec, packCodes(codes)), expected);
}

TEST(XCodecLZW, HostileBytesStayInBounds) {
  std::mt19937 random(99);
  XCodecLZW codec;
  for (int round = 0; round < 300; ++round) {
    Bytes bytes(random() % 6000);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
    }
    const Bytes decoded = decode(codec, bytes);
    // A code takes at least 9 bits, and a string gains at most one byte per code between restarts,
    // so 4096 bytes per code is a ceiling.
    const std::size_t codes = bytes.size() * 8 / 9;
    ASSERT_LE(decoded.size(), codes * 4096) << "round " << round;
    ASSERT_EQ(decode(codec, encode(codec, decoded)), decoded) << "round " << round;
  }
}

TEST(XCodecLZW, InputIsReadToItsCapacity) {
  XCodecLZW codec;
  ByteBuffer input;
  input.write("abc", 3);
  ByteBuffer encoded;
  ASSERT_TRUE(codec.encode(input, encoded));
  ByteBuffer decoded;
  encoded.grow(encoded.length());
  ASSERT_TRUE(codec.decode(encoded, decoded));
  Bytes expected = textBytes("abc");
  // Only three bytes were written, but the encoder takes the whole capacity, so the rest comes
  // back as zeros.
  expected.resize(input.capacity(), 0);
  EXPECT_EQ(bytesOf(decoded), expected);
}

}  // namespace
