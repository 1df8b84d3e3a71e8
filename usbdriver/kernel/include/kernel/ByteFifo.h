// A byte FIFO of 16384 bytes. Single producer, single consumer (kernel/ByteRing.h).
#pragma once

#include "kernel/ByteRing.h"

class ByteFifo : public ByteRing<ULONG, 16384, 0xFFFFFFFF> {
 public:
  // What getByte answers when the FIFO is empty: the filler byte of the device's packet formats.
  static constexpr UCHAR kEmptyByte = 0xFD;

  // The next byte, or kEmptyByte when there is none.
  UCHAR getByte();
  // 16384 - count, within 0 .. 16384.
  ULONG freeSpace() const;
};
