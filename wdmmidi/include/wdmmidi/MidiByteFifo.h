// MidiByteFifo: a ring of 32768 MIDI bytes with one writer and one reader; only the byte count is shared, and it
// changes with interlocked operations. Lives in non-paged pool; any IRQL.
#pragma once

#include "platform/WinTypes.h"

class MidiByteFifo {
 public:
  static constexpr ULONG kCapacity = 32768;
  static constexpr ULONG kIndexMask = kCapacity - 1;

  // Copies up to n bytes in; returns how many fitted. Nothing for null bytes.
  ULONG write(const UCHAR* bytes, ULONG n);
  // Takes up to n bytes, copied to out when it is given; returns how many were taken.
  ULONG read(UCHAR* out, ULONG n);
  // The byte offset places after the next one, which must be below count(); the reader's side only.
  UCHAR peek(ULONG offset) const;
  // Empties the ring and zeroes its data; only while neither side runs.
  void reset();
  ULONG count() const;

 private:
  volatile LONG mCount = 0;
  ULONG mWriteIndex = 0;
  ULONG mReadIndex = 0;
  UCHAR mData[kCapacity] = {};
};
