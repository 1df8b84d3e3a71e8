/*
 * Single-byte reads and a free-space figure, both built on the ring's read and fill count.
 */
#include "kernel/ByteFifo.h"

UCHAR ByteFifo::getByte() {
  UCHAR byte;
  return read(&byte, 1) == 1 ? byte : kEmptyByte;
}

ULONG ByteFifo::freeSpace() const {
  constexpr LONG kSize = sizeof(mData);
  const LONG count = fill();
  return static_cast<ULONG>(count < 0 ? kSize : count > kSize ? 0 : kSize - count);
}
