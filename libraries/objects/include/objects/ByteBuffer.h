// ByteBuffer: a growable byte array with a read position and a write length, and little-endian typed readers and
// writers (u16 and u32 lowest byte first, a flag as one byte 1 or 0, a block as a u32 count and the bytes, a text as
// a u32 count = length + 1, the characters and the NUL).
//
// All reads are bounded by the capacity, not by the length. An external buffer wraps the caller's bytes: it is
// never freed or reallocated, and writes stop at its capacity.
#pragma once

#include <cstdint>

class VLString;

class ByteBuffer {
 public:
  ByteBuffer();
  // capacity zeroed bytes (capacity 0 when the allocation fails).
  explicit ByteBuffer(uint32_t capacity);
  // Wraps the caller's bytes (external).
  ByteBuffer(void* bytes, uint32_t size);
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // New zeroed storage of capacity bytes, positions 0; false for an external buffer or a failed allocation.
  bool reset(uint32_t capacity);
  // Moves the bytes into storage of the new capacity (kept when the allocation fails); positions are cut to it.
  void grow(uint32_t capacity);
  // Wraps the caller's bytes (external, positions 0), freeing the old ones unless external.
  void attach(void* bytes, uint32_t size);
  // Hands the bytes to the caller and leaves the buffer empty.
  uint8_t* detach();
  uint8_t* data() const { return mpData; }
  uint32_t capacity() const { return muCapacity; }
  uint32_t length() const { return muLength; }
  bool isExternal() const { return mbExternal; }

  // Copies up to n bytes from the read position, as far as the capacity goes.
  void read(void* destination, uint32_t n);
  uint32_t remaining() const { return muCapacity - muReadPosition; }
  bool atEnd() const { return remaining() == 0; }
  // Advances the read position and the length by n (both to the capacity when fewer remain); returns the length.
  uint32_t skip(uint32_t n);
  // Moves the read position and the length back by n, stopping at 0.
  void back(uint32_t n);
  // Read position and length := 0.
  void rewind();
  // The byte i places after the read position; 0 beyond the capacity.
  uint8_t peek(uint32_t i) const;
  // *out := n bytes from Core::alloc (the caller frees them with Core::free), filled from the read position; bytes
  // beyond the capacity read as 0. *out is null when the allocation fails.
  void readAlloc(uint8_t** out, uint32_t n);
  // Leaves value unchanged at the end of the buffer.
  void readU8(uint8_t& value);
  void readU8(int8_t& value);
  // Bytes missing at the end read as 0.
  void readU16(uint16_t& value);
  void readU16(int16_t& value);
  void readU32(uint32_t& value);
  void readU32(int32_t& value);
  // True only for the byte 1.
  void readFlag(bool& value);
  // target := the next block; capacity 0 when its count exceeds the bytes that remain. External targets stay.
  void readBlock(ByteBuffer& target);
  // target := the next text, cut at its first NUL; "" when its count exceeds the bytes that remain.
  void readText(VLString& target);

  // Writes n bytes at the length, growing to (n + capacity) x 2 when they do not fit (external: they are cut).
  void write(const void* source, uint32_t n);
  void writeU8(uint8_t value);
  void writeU8(int8_t value);
  void writeU16(uint16_t value);
  void writeU16(int16_t value);
  void writeU32(uint32_t value);
  void writeU32(int32_t value);
  // Writes 1 when the low byte of value is not 0, else 0.
  void writeFlag(uint32_t value);
  // The source's length (bounded by its capacity) as a u32 count, then its first count bytes.
  void writeBlock(const ByteBuffer& source);
  void writeText(const VLString& text);

 private:
  void release();
  void takeStorage(ByteBuffer& other);
  void readBytes(uint8_t* bytes, uint32_t n);

  uint8_t* mpData = nullptr;
  uint32_t muCapacity = 0;
  uint32_t muReadPosition = 0;
  uint32_t muLength = 0;
  bool mbExternal = false;
};
