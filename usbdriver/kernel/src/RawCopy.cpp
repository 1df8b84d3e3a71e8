/*
 * Owns a copy of bytes taken from a ByteReader and hands it over on a move. copyFrom drops the old
 * bytes first, then takes at most what the reader has left; if that is nothing, or the allocation
 * fails, the copy ends up empty.
 */
#include "kernel/RawCopy.h"

#include "vncore/Memory.h"

RawCopy::~RawCopy() {
  clear();
}

RawCopy::RawCopy(RawCopy&& other) noexcept : mpData(other.mpData), mLength(other.mLength) {
  other.mpData = nullptr;
  other.mLength = 0;
}

RawCopy& RawCopy::operator=(RawCopy&& other) noexcept {
  if (this != &other) {
    clear();
    mpData = other.mpData;
    mLength = other.mLength;
    other.mpData = nullptr;
    other.mLength = 0;
  }
  return *this;
}

void RawCopy::copyFrom(const ByteReader& from, ULONG length) {
  clear();
  const ULONG held = length < from.remaining() ? length : from.remaining();
  if (held == 0) {
    return;
  }
  mpData = static_cast<UCHAR*>(Core::alloc(held));
  if (mpData == nullptr) {
    return;
  }
  // Reading through a copy leaves the caller's position alone.
  ByteReader reader = from;
  reader.read(mpData, held);
  mLength = held;
}

void RawCopy::clear() {
  Core::free(mpData);
  mpData = nullptr;
  mLength = 0;
}
