/*
 * Holds bytes with two positions over one storage: reads advance muReadPosition, writes append at
 * muLength, while skip() and back() move both. The storage is either owned, coming zeroed from
 * Core::alloc and enlarged by write(), or external, and then it is neither freed nor enlarged
 * here. Multi-byte numbers are stored low byte first, blocks and texts as a 32-bit count followed
 * by their bytes. Reading or writing past the end raises no error; the transfer is cut short.
 */
#include "objects/ByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "objects/VLString.h"
#include "vncore/Memory.h"

namespace {

// Zeroed bytes from Core::alloc; null for 0 bytes or a failed allocation.
uint8_t* allocateZeroed(uint32_t bytes) {
  if (bytes == 0) {
    return nullptr;
  }
  auto* data = static_cast<uint8_t*>(Core::alloc(bytes));
  if (data != nullptr) {
    std::memset(data, 0, bytes);
  }
  return data;
}

}  // namespace

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(uint32_t capacity) : mpData(allocateZeroed(capacity)) {
  muCapacity = mpData == nullptr ? 0 : capacity;
}

ByteBuffer::ByteBuffer(void* bytes, uint32_t size)
    : mpData(static_cast<uint8_t*>(bytes)), muCapacity(bytes == nullptr ? 0 : size), mbExternal(true) {}

ByteBuffer::~ByteBuffer() {
  release();
}

void ByteBuffer::release() {
  if (!mbExternal) {
    Core::free(mpData);
  }
  mpData = nullptr;
  muCapacity = muReadPosition = muLength = 0;
  mbExternal = false;
}

bool ByteBuffer::reset(uint32_t capacity) {
  if (mbExternal) {
    return false;
  }
  release();
  mpData = allocateZeroed(capacity);
  muCapacity = mpData == nullptr ? 0 : capacity;
  // Also true for capacity 0, where the null storage is the expected result and not a failed
  // allocation.
  return muCapacity == capacity;
}

void ByteBuffer::grow(uint32_t capacity) {
  if (mbExternal) {
    return;
  }
  uint8_t* data = allocateZeroed(capacity);
  // Null for a non-zero capacity means the allocation failed; the old storage and both positions
  // then stay as they were.
  if (data == nullptr && capacity != 0) {
    return;
  }
  if (data != nullptr && mpData != nullptr) {
    std::memcpy(data, mpData, std::min(capacity, muCapacity));
  }
  Core::free(mpData);
  mpData = data;
  muCapacity = capacity;
  // The capacity may also shrink, so both positions are pulled back inside the new storage.
  muReadPosition = std::min(muReadPosition, capacity);
  muLength = std::min(muLength, capacity);
}

void ByteBuffer::attach(void* bytes, uint32_t size) {
  release();
  mpData = static_cast<uint8_t*>(bytes);
  muCapacity = bytes == nullptr ? 0 : size;
  mbExternal = true;
}

// Hands the storage to the caller, who must release it from now on; the buffer is left empty and
// usable.
uint8_t* ByteBuffer::detach() {
  uint8_t* data = mpData;
  mpData = nullptr;
  muCapacity = muReadPosition = muLength = 0;
  mbExternal = false;
  return data;
}

void ByteBuffer::takeStorage(ByteBuffer& other) {
  if (mbExternal) {
    return;
  }
  release();
  // The sizes must be copied before detach(), which zeroes them in other.
  muCapacity = other.muCapacity;
  muReadPosition = other.muReadPosition;
  muLength = other.muLength;
  mpData = other.detach();
}

void ByteBuffer::read(void* destination, uint32_t n) {
  if (destination == nullptr || mpData == nullptr) {
    return;
  }
  const uint32_t count = std::min(n, remaining());
  std::memcpy(destination, mpData + muReadPosition, count);
  muReadPosition += count;
}

uint32_t ByteBuffer::skip(uint32_t n) {
  if (remaining() < n) {
    // A skip that goes too far parks both positions at the end of the storage.
    muReadPosition = muLength = muCapacity;
  } else {
    muReadPosition += n;
    muLength += n;
  }
  return muLength;
}

void ByteBuffer::back(uint32_t n) {
  muReadPosition = muReadPosition > n ? muReadPosition - n : 0;
  muLength = muLength > n ? muLength - n : 0;
}

void ByteBuffer::rewind() {
  muReadPosition = muLength = 0;
}

uint8_t ByteBuffer::peek(uint32_t i) const {
  return i < remaining() ? mpData[muReadPosition + i] : 0;
}

// The caller owns the new array; when fewer than n bytes remain, its tail stays zero.
void ByteBuffer::readAlloc(uint8_t** out, uint32_t n) {
  if (out == nullptr) {
    return;
  }
  *out = static_cast<uint8_t*>(Core::alloc(n));
  if (*out != nullptr) {
    std::memset(*out, 0, n);
    read(*out, n);
  }
}

void ByteBuffer::readBytes(uint8_t* bytes, uint32_t n) {
  std::memset(bytes, 0, n);
  read(bytes, n);
}

// At the end of the data value keeps what it held, unlike the wider readers, which fill missing
// bytes with zeros.
void ByteBuffer::readU8(uint8_t& value) {
  if (!atEnd()) {
    value = mpData[muReadPosition++];
  }
}

void ByteBuffer::readU8(int8_t& value) {
  uint8_t byte = static_cast<uint8_t>(value);
  readU8(byte);
  value = static_cast<int8_t>(byte);
}

void ByteBuffer::readU16(uint16_t& value) {
  uint8_t bytes[2];
  readBytes(bytes, sizeof bytes);
  // With only the byte 0x34 left the result is 0x0034.
  value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void ByteBuffer::readU16(int16_t& value) {
  uint16_t word = 0;
  readU16(word);
  value = static_cast<int16_t>(word);
}

void ByteBuffer::readU32(uint32_t& value) {
  uint8_t bytes[4];
  readBytes(bytes, sizeof bytes);
  value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void ByteBuffer::readU32(int32_t& value) {
  uint32_t word = 0;
  readU32(word);
  value = static_cast<int32_t>(word);
}

void ByteBuffer::readFlag(bool& value) {
  uint8_t byte = 0;
  readU8(byte);
  value = byte == 1;
}

void ByteBuffer::readBlock(ByteBuffer& target) {
  uint32_t count = 0;
  readU32(count);
  ByteBuffer block;
  // A count larger than the remaining data leaves block empty, so target is emptied too and only
  // the four count bytes are consumed.
  if (count <= remaining() && block.reset(count)) {
    read(block.mpData, count);
    block.muLength = count;
  }
  target.takeStorage(block);
}

void ByteBuffer::readText(VLString& target) {
  uint32_t count = 0;
  readU32(count);
  if (count > remaining() || count > static_cast<uint32_t>(INT32_MAX - 64)) {
    target.assign("");
    return;
  }
  // The count includes the NUL that writeText adds: "abc" arrives as count 4, and recomputeLength
  // then brings the length back to 3.
  target.setLength(static_cast<int32_t>(count));
  read(target.text(), count);
  target.recomputeLength();
}

void ByteBuffer::write(const void* source, uint32_t n) {
  if (source == nullptr || n == 0) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(source);
  if (static_cast<uint64_t>(muLength) + n > muCapacity && !mbExternal) {
    // The source may lie inside this buffer, whose storage grow() frees, so its offset is kept and
    // the pointer rebuilt afterwards.
    const bool own = mpData != nullptr && bytes >= mpData && bytes < mpData + muCapacity;
    const uint64_t offset = own ? static_cast<uint64_t>(bytes - mpData) : 0;
    // Doubling the sum keeps repeated small writes from reallocating each time: capacity 8 and n 4
    // give 24. The 64-bit arithmetic and the cap stop the size from wrapping around.
    grow(static_cast<uint32_t>(std::min<uint64_t>((static_cast<uint64_t>(n) + muCapacity) * 2, UINT32_MAX)));
    if (own) {
      bytes = mpData + offset;
    }
  }
  // Reached when external storage is full or growing failed; the subtraction below relies on
  // muLength being smaller than muCapacity.
  if (muLength >= muCapacity) {
    return;
  }
  const uint32_t count = std::min(n, muCapacity - muLength);
  std::memmove(mpData + muLength, bytes, count);
  muLength += count;
}

void ByteBuffer::writeU8(uint8_t value) {
  write(&value, 1);
}

void ByteBuffer::writeU8(int8_t value) {
  writeU8(static_cast<uint8_t>(value));
}

void ByteBuffer::writeU16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  write(bytes, sizeof bytes);
}

void ByteBuffer::writeU16(int16_t value) {
  writeU16(static_cast<uint16_t>(value));
}

void ByteBuffer::writeU32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  write(bytes, sizeof bytes);
}

void ByteBuffer::writeU32(int32_t value) {
  writeU32(static_cast<uint32_t>(value));
}

void ByteBuffer::writeFlag(uint32_t value) {
  // Only the low byte decides, so 0x100 is written as 0.
  writeU8(static_cast<uint8_t>((value & 0xFF) != 0 ? 1 : 0));
}

void ByteBuffer::writeBlock(const ByteBuffer& source) {
  // Just the written part of source is stored, not its whole capacity; an empty source yields only
  // a zero count.
  const uint32_t count = std::min(source.muLength, source.muCapacity);
  writeU32(count);
  write(source.mpData, count);
}

void ByteBuffer::writeText(const VLString& text) {
  const auto count = static_cast<uint32_t>(text.length()) + 1;
  writeU32(count);
  write(text.text(), count);
}
