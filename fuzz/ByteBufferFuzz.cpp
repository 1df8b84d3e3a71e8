// A message of typed fields as a client or a file sends it: texts, blocks and words read in an order the input
// chooses, over a buffer whose counts lie.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "objects/ByteBuffer.h"
#include "objects/VLString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::uint32_t script = input.take<std::uint32_t>();
  std::vector<std::uint8_t> message = input.rest();
  ByteBuffer buffer(message.data(), static_cast<uint32_t>(message.size()));
  VLString text;
  ByteBuffer block;
  std::uint32_t word = 0;
  volatile std::uint32_t sink = 0;
  for (int step = 0; step < 16 && !buffer.atEnd(); ++step) {
    switch ((script >> (2 * step)) & 3) {
      case 0:
        buffer.readText(text);
        sink = sink + static_cast<std::uint32_t>(text.length());
        break;
      case 1:
        buffer.readBlock(block);
        sink = sink + block.capacity();
        break;
      case 2:
        buffer.readU32(word);
        sink = sink + word;
        break;
      default:
        buffer.skip(word & 0xFF);
        break;
    }
  }
  return 0;
}
