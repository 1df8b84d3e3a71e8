// Stepping over descriptors in a ByteReader. A descriptor is recognised by peeking: byte 0 is its bLength,
// byte 1 its bDescriptorType. A bLength of 0 counts as 1, so every descriptor consumes at least one byte.
#pragma once

#include "kernel/ByteReader.h"
#include "platform/WinTypes.h"
#include "usbspec/UsbAudio.h"

namespace DescriptorReading {

inline UCHAR nextType(const ByteReader& reader) {
  return reader.peek(1);
}

// bLength of the next descriptor, at least 1.
inline ULONG nextLength(const ByteReader& reader) {
  const UCHAR length = reader.peek(0);
  return length == 0 ? 1 : length;
}

// The next descriptor has a bLength of at least minimum, and that many bytes of it are held.
inline bool holdsDescriptorOf(const ByteReader& reader, ULONG minimum) {
  return reader.peek(0) >= minimum && reader.remaining() >= minimum;
}

inline void skipNext(ByteReader& reader) {
  reader.skip(nextLength(reader));
}

// Moves to the end of a descriptor that began at start with that bLength (at least 1), unless the reader is
// already there or past it; to the end of the data when it ends first.
inline void skipToEnd(ByteReader& reader, ULONG start, ULONG length) {
  const ULONG end = start + (length == 0 ? 1 : length);
  if (reader.position() < end) {
    reader.skip(end - reader.position());
  }
}

inline UCHAR readByte(ByteReader& reader) {
  UCHAR value = 0;
  reader.readU8(&value);
  return value;
}

inline USHORT readWord(ByteReader& reader) {
  USHORT value = 0;
  reader.readU16LE(&value);
  return value;
}

// Where a descriptor began and its bLength, as its parse opened it.
struct DescriptorHead {
  ByteReader start;
  UCHAR length = 0;
};

// Moves to the end of the descriptor that head opened (skipToEnd from its start).
inline void skipToEnd(ByteReader& reader, const DescriptorHead& head) {
  skipToEnd(reader, head.start.position(), head.length);
}

// The opening of a standard descriptor's parse: true when the next descriptor has a bLength of at least minimum,
// that many bytes are held and its bDescriptorType is type. The reader is then behind bDescriptorType; a descriptor
// of another type leaves it there too, a short one where it was.
inline bool openDescriptor(ByteReader& reader, ULONG minimum, UCHAR type, DescriptorHead& head) {
  head.start = reader;
  if (!holdsDescriptorOf(reader, minimum)) {
    return false;
  }
  head.length = readByte(reader);
  return readByte(reader) == type;
}

// A class-specific interface descriptor read whole: its first bytes up to capacity into bytes, then the reader to
// its end. False, reading nothing, for a descriptor of another type.
inline bool readClassSpecific(ByteReader& reader, UCHAR* bytes, ULONG capacity) {
  if (nextType(reader) != USB_AUDIO_CS_INTERFACE) {
    return false;
  }
  const ULONG start = reader.position();
  const UCHAR length = reader.peek(0);
  reader.read(bytes, length < capacity ? length : capacity);
  skipToEnd(reader, start, length);
  return true;
}

}  // namespace DescriptorReading
