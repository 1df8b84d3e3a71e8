// An owned copy of raw bytes (descriptors as the device sent them) in the core library's allocator, the driver's
// pool in kernel builds. Move-only; the copy is freed when it is replaced, cleared or destroyed.
#pragma once

#include "kernel/ByteReader.h"
#include "platform/WinTypes.h"

class RawCopy {
 public:
  RawCopy() = default;
  ~RawCopy();
  RawCopy(RawCopy&& other) noexcept;
  RawCopy& operator=(RawCopy&& other) noexcept;
  RawCopy(const RawCopy&) = delete;
  RawCopy& operator=(const RawCopy&) = delete;

  // Replaces the copy with the next length bytes of a copy of the reader, or the bytes it holds when fewer; the
  // reader itself does not move. Empty for length 0 or when no memory is left.
  void copyFrom(const ByteReader& from, ULONG length);
  void clear();

  // Null when empty.
  const UCHAR* data() const { return mpData; }
  ULONG length() const { return mLength; }

 private:
  UCHAR* mpData = nullptr;
  ULONG mLength = 0;
};
