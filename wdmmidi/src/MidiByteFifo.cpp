/*
 * Keeps bytes in a fixed ring that one writer and one reader can use at the same time without a
 * lock. Each side moves only its own index, and the atomic count tells them how much is held.
 * Several writers need a lock of their own, and reset needs both sides idle.
 */
#include "wdmmidi/MidiByteFifo.h"

#include <algorithm>
#include <cstring>

#include "platform/Interlocked.h"

ULONG MidiByteFifo::count() const {
  return static_cast<ULONG>(__atomic_load_n(&mCount, __ATOMIC_ACQUIRE));
}

ULONG MidiByteFifo::write(const UCHAR* bytes, ULONG n) {
  if (bytes == nullptr) {
    return 0;
  }
  ULONG written = 0;
  while (n > 0) {
    const ULONG used = count();
    if (used >= kCapacity) {
      break;
    }
    // Limited by the free space and by the end of the array; data that wraps takes a second round.
    const ULONG part = std::min({n, kCapacity - used, kCapacity - mWriteIndex});
    std::memcpy(mData + mWriteIndex, bytes + written, part);
    mWriteIndex = (mWriteIndex + part) & kIndexMask;
    // Raised only after the copy, so the reader never counts bytes that are not stored yet.
    InterlockedExchangeAdd(&mCount, static_cast<LONG>(part));
    written += part;
    n -= part;
  }
  return written;
}

ULONG MidiByteFifo::read(UCHAR* out, ULONG n) {
  ULONG taken = 0;
  while (n > 0) {
    const ULONG held = count();
    if (held == 0) {
      break;
    }
    const ULONG part = std::min({n, held, kCapacity - mReadIndex});
    // A null target discards the bytes.
    if (out != nullptr) {
      std::memcpy(out + taken, mData + mReadIndex, part);
    }
    mReadIndex = (mReadIndex + part) & kIndexMask;
    InterlockedExchangeAdd(&mCount, -static_cast<LONG>(part));
    taken += part;
    n -= part;
  }
  return taken;
}

// Does not check the offset; callers compare it with count first.
UCHAR MidiByteFifo::peek(ULONG offset) const {
  return mData[(mReadIndex + offset) & kIndexMask];
}

void MidiByteFifo::reset() {
  InterlockedExchange(&mCount, 0);
  mWriteIndex = 0;
  mReadIndex = 0;
  std::memset(mData, 0, sizeof mData);
}
