// The attach and detach record a stream client sends on its "\IO_ASIO" or "\IO_SINGLE_INSTANCE" handle: run (attach
// when its low byte is non-zero) and the client's address of its output block. 12 bytes, little-endian, one
// layout in both widths; the address is two 32-bit halves so that no field needs packing.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct StreamInfoStruct {
  std::uint32_t mRun;
  std::uint32_t mAddressLow;
  std::uint32_t mAddressHigh;

  void clear() {
    mRun = 0;
    mAddressLow = 0;
    mAddressHigh = 0;
  }
  // Copies source, or clears when it is null.
  void assign(const StreamInfoStruct* source) {
    if (source != nullptr) {
      *this = *source;
    } else {
      clear();
    }
  }
  bool isAttach() const { return (mRun & 0xFF) != 0; }
  // The block's address in the client: all 64 bits in a 64-bit build, the low 32 in a 32-bit one.
  std::uintptr_t clientAddress() const {
    return static_cast<std::uintptr_t>(static_cast<std::uint64_t>(mAddressHigh) << 32 | mAddressLow);
  }
};
LAYOUT_SIZE(StreamInfoStruct, 12);
LAYOUT_OFFSET(StreamInfoStruct, mAddressLow, 4);
