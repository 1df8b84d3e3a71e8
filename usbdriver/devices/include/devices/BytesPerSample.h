// The bytes that one sample of a resolution takes in a USB packet.
#pragma once

#include <cstdint>

// 16 bits give 2, 20 and 24 give 3, 32 give 4; any other resolution gives 0.
constexpr std::uint32_t bytesPerSampleFromBits(std::uint32_t bits) {
  switch (bits) {
    case 16:
      return 2;
    case 20:
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      return 0;
  }
}
