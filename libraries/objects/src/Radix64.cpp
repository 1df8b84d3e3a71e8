/*
 * Turns bytes into printable text and back, three bytes to four characters, using an alphabet that
 * starts with the digits. Both directions empty the output, rewind the input and run until it
 * ends.
 */
#include "objects/Radix64.h"

#include <array>
#include <cstdint>

#include "objects/ByteBuffer.h"

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
constexpr uint8_t kNotInAlphabet = 255;

// Built at compile time, so decoding a character is one array lookup. The marker 255 lies outside
// the valid values 0 to 63.
constexpr std::array<uint8_t, 256> makeValues() {
  std::array<uint8_t, 256> values{};
  for (auto& value : values) {
    value = kNotInAlphabet;
  }
  for (uint8_t v = 0; v < 64; ++v) {
    values[static_cast<uint8_t>(kAlphabet[v])] = v;
  }
  return values;
}

constexpr std::array<uint8_t, 256> kValues = makeValues();

}  // namespace

void encodeRadix64(ByteBuffer& output, ByteBuffer& input) {
  output.reset(0);
  input.rewind();
  while (!input.atEnd()) {
    uint8_t bytes[3] = {0, 0, 0};
    input.read(bytes, sizeof bytes);
    // Bytes 1, 2, 3 give n = 66051, whose six-bit pieces are 0, 16, 8 and 3, written as "0G83".
    const uint32_t n = (static_cast<uint32_t>(bytes[0]) << 16) | (bytes[1] << 8) | bytes[2];
    const uint8_t characters[4] = {
        static_cast<uint8_t>(kAlphabet[n >> 18]), static_cast<uint8_t>(kAlphabet[(n >> 12) & 63]),
        static_cast<uint8_t>(kAlphabet[(n >> 6) & 63]), static_cast<uint8_t>(kAlphabet[n & 63])};
    output.write(characters, sizeof characters);
  }
}

void decodeRadix64(ByteBuffer& output, ByteBuffer& input) {
  output.reset(0);
  input.rewind();
  while (!input.atEnd()) {
    uint32_t values[4];
    int32_t byteCount = 3;
    for (uint32_t& value : values) {
      if (input.atEnd()) {
        value = kNotInAlphabet;
        --byteCount;
      } else {
        uint8_t character = 0;
        input.readU8(character);
        value = kValues[character];
      }
    }
    const uint32_t n = (values[0] << 18) + values[1] * 4096 + values[2] * 64 + values[3];
    const uint8_t bytes[3] = {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    // A last group of three or two characters yields two or one bytes; a lone character yields
    // none.
    if (byteCount > 0) {
      output.write(bytes, static_cast<uint32_t>(byteCount));
    }
  }
}
