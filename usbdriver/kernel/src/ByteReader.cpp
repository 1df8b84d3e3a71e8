/*
 * Walks a borrowed byte range: reads move only the position, while skips move position and
 * consumed together.
 */
#include "kernel/ByteReader.h"

ByteReader::ByteReader(const UCHAR* data, ULONG size) {
  init(data, size);
}

void ByteReader::init(const UCHAR* data, ULONG size) {
  mData = data;
  mSize = size;
  mPosition = 0;
  mConsumed = 0;
}

void ByteReader::readU8(UCHAR* out) {
  read(out, 1);
}

void ByteReader::read(UCHAR* out, ULONG n) {
  if (mData == nullptr || out == nullptr) {
    return;
  }
  for (ULONG i = 0; i < n && mPosition < mSize; ++i) {
    out[i] = mData[mPosition++];
  }
}

void ByteReader::readU16LE(USHORT* out) {
  if (mData == nullptr || out == nullptr) {
    return;
  }
  // Seeded with the old value, so a short read keeps the rest: 0x1234 with only byte 0xAB left
  // becomes 0x12AB.
  UCHAR bytes[2] = {static_cast<UCHAR>(*out & 0xFF), static_cast<UCHAR>(*out >> 8)};
  read(bytes, 2);
  *out = static_cast<USHORT>(bytes[0] | bytes[1] << 8);
}

ULONG ByteReader::remaining() const {
  return mSize - mPosition;
}

void ByteReader::skip(ULONG n) {
  // Comparing with the remainder before adding keeps a huge n from wrapping the position past the
  // size, which remaining() relies on.
  if (n > remaining()) {
    skipAll();
    return;
  }
  mPosition += n;
  mConsumed += n;
}

void ByteReader::skipAll() {
  mPosition = mSize;
  mConsumed = mSize;
}

UCHAR ByteReader::peek(ULONG offset) const {
  if (mData == nullptr || offset >= remaining()) {
    return 0;
  }
  return mData[mPosition + offset];
}
