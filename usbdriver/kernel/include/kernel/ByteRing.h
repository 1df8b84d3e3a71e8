// The ring behind SmallByteFifo and ByteFifo.
//
// Single producer, single consumer: one thread or routine writes and one reads, at the same time and at any
// IRQL up to DISPATCH_LEVEL. Only the producer moves the write index, only the consumer the read index, and the
// fill count changes only by interlocked adds; each side learns the other's progress only through that count.
// Two producers (or two consumers) must serialise themselves. reset is for when neither side runs.
#pragma once

#include <cstring>

#include "platform/Interlocked.h"
#include "platform/WinTypes.h"

template <typename Index, ULONG kCapacity, ULONG kLargestCall>
class ByteRing {
 public:
  // Stores up to n bytes (at most kLargestCall) while there is room; returns how many.
  ULONG write(const UCHAR* source, ULONG n);
  // Takes up to n bytes (at most kLargestCall) while there are any; returns how many.
  ULONG read(UCHAR* destination, ULONG n);
  // Indices and count 0, data zeroed.
  void reset();

 protected:
  LONG fill() const { return InterlockedCompareExchange(&mCount, 0, 0); }

  mutable volatile LONG mCount = 0;
  UCHAR mData[kCapacity];
  Index mWriteIndex = 0;
  Index mReadIndex = 0;
};

template <typename Index, ULONG kCapacity, ULONG kLargestCall>
ULONG ByteRing<Index, kCapacity, kLargestCall>::write(const UCHAR* source, ULONG n) {
  if (source == nullptr) {
    return 0;
  }
  n = n < kLargestCall ? n : kLargestCall;
  ULONG stored = 0;
  for (int piece = 0; piece < 2 && stored < n; ++piece) {
    const ULONG room = kCapacity - static_cast<ULONG>(fill());
    const ULONG toEnd = kCapacity - mWriteIndex;
    ULONG length = n - stored;
    length = length < room ? length : room;
    length = length < toEnd ? length : toEnd;
    if (length == 0) {
      break;
    }
    std::memcpy(&mData[mWriteIndex], source + stored, length);
    mWriteIndex = static_cast<Index>((mWriteIndex + length) % kCapacity);
    InterlockedExchangeAdd(&mCount, static_cast<LONG>(length));
    stored += length;
  }
  return stored;
}

template <typename Index, ULONG kCapacity, ULONG kLargestCall>
ULONG ByteRing<Index, kCapacity, kLargestCall>::read(UCHAR* destination, ULONG n) {
  if (destination == nullptr) {
    return 0;
  }
  n = n < kLargestCall ? n : kLargestCall;
  ULONG taken = 0;
  for (int piece = 0; piece < 2 && taken < n; ++piece) {
    const ULONG available = static_cast<ULONG>(fill());
    const ULONG toEnd = kCapacity - mReadIndex;
    ULONG length = n - taken;
    length = length < available ? length : available;
    length = length < toEnd ? length : toEnd;
    if (length == 0) {
      break;
    }
    std::memcpy(destination + taken, &mData[mReadIndex], length);
    mReadIndex = static_cast<Index>((mReadIndex + length) % kCapacity);
    InterlockedExchangeAdd(&mCount, -static_cast<LONG>(length));
    taken += length;
  }
  return taken;
}

template <typename Index, ULONG kCapacity, ULONG kLargestCall>
void ByteRing<Index, kCapacity, kLargestCall>::reset() {
  mWriteIndex = 0;
  mReadIndex = 0;
  std::memset(mData, 0, sizeof(mData));
  InterlockedExchange(&mCount, 0);
}
