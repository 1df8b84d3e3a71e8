// Decodes arbitrary bytes as an LZW stream, and checks that the bytes survive an encode and decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objects/ByteBuffer.h"
#include "objects/XCodecLZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  ByteBuffer input(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ByteBuffer decoded;
  XCodecLZW codec;
  if (!codec.decode(input, decoded)) {
    std::abort();
  }

  ByteBuffer encoded;
  if (!codec.encode(input, encoded)) {
    std::abort();
  }
  encoded.grow(encoded.length());
  ByteBuffer roundTrip;
  codec.decode(encoded, roundTrip);
  if (roundTrip.length() != size || (size > 0 && std::memcmp(roundTrip.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
