// A bounded reader over raw bytes (USB descriptors): it never reads past the size it was given. Reads past the
// end leave their outputs unwritten, so callers check remaining() or start from initialised values.
#pragma once

#include "platform/WinTypes.h"

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const UCHAR* data, ULONG size);

  // Starts over on new data: position and consumed 0.
  void init(const UCHAR* data, ULONG size);

  // Copy byte by byte while bytes remain; without data or output nothing happens.
  void readU8(UCHAR* out);
  void read(UCHAR* out, ULONG n);
  // Little-endian, the byte order of USB descriptors.
  void readU16LE(USHORT* out);

  ULONG remaining() const;
  // Advances position and consumed by n when n bytes remain; otherwise skipAll.
  void skip(ULONG n);
  // Position and consumed to the size.
  void skipAll();
  // The byte at position + offset without moving; 0 when offset is not below remaining().
  UCHAR peek(ULONG offset) const;

  ULONG position() const { return mPosition; }
  // How far the skips have gone.
  ULONG consumed() const { return mConsumed; }
  ULONG size() const { return mSize; }

 private:
  const UCHAR* mData = nullptr;
  ULONG mSize = 0;
  ULONG mPosition = 0;
  ULONG mConsumed = 0;
};
