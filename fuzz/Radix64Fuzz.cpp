// Radix-64 text of any length and alphabet into bytes; and any bytes through the text and back, unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects/ByteBuffer.h"
#include "objects/Radix64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  ByteBuffer input(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ByteBuffer decoded;
  decodeRadix64(decoded, input);

  ByteBuffer text;
  encodeRadix64(text, input);
  ByteBuffer back;
  decodeRadix64(back, text);
  if (back.length() < size || (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
    __builtin_trap();
  }
  return 0;
}
