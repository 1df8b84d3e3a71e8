/*
 * Wraps the C memory functions with argument checks and adds searches for byte patterns. Copying
 * and filling report null pointers and zero sizes as BadArgument, while the searches answer them
 * with nullptr.
 */
#include "vncore/Memory.h"

#include <cstring>

namespace Core {
namespace {

const unsigned char* bytes(const void* data) {
  return static_cast<const unsigned char*>(data);
}

// Rejecting patterns longer than the data also keeps size - patternSize in findBytesBackward from
// wrapping below zero.
bool usable(const void* pattern, std::size_t patternSize, const void* data, std::size_t size) {
  return pattern != nullptr && data != nullptr && patternSize != 0 && patternSize <= size;
}

}  // namespace

Result copyMemory(void* destination, const void* source, std::size_t size) {
  if (destination == nullptr || source == nullptr || size == 0) {
    return Result::BadArgument;
  }
  // memmove rather than memcpy, so the two ranges may overlap.
  std::memmove(destination, source, size);
  return Result::Success;
}

Result fillMemory(void* destination, int value, std::size_t size) {
  if (destination == nullptr || size == 0) {
    return Result::BadArgument;
  }
  std::memset(destination, value & 0xFF, size);
  return Result::Success;
}

Result zeroMemory(void* destination, std::size_t size) {
  return fillMemory(destination, 0, size);
}

const void* findByte(const void* data, int value, std::size_t size) {
  if (data == nullptr || size == 0) {
    return nullptr;
  }
  return std::memchr(data, value & 0xFF, size);
}

const void* findBytes(const void* pattern, std::size_t patternSize, const void* data, std::size_t size) {
  if (!usable(pattern, patternSize, data, size)) {
    return nullptr;
  }
  for (std::size_t at = 0; at + patternSize <= size; ++at) {
    if (std::memcmp(bytes(data) + at, pattern, patternSize) == 0) {
      return bytes(data) + at;
    }
  }
  return nullptr;
}

const void* findBytesBackward(const void* pattern, std::size_t patternSize, const void* data, std::size_t size) {
  if (!usable(pattern, patternSize, data, size)) {
    return nullptr;
  }
  // Starts one past the last possible position, because the test decrements before the body runs.
  // With size 5 and patternSize 2, at goes 3, 2, 1, 0; the test against 0 happens before the
  // decrement, so offset 0 is still tried.
  for (std::size_t at = size - patternSize + 1; at-- > 0;) {
    if (std::memcmp(bytes(data) + at, pattern, patternSize) == 0) {
      return bytes(data) + at;
    }
  }
  return nullptr;
}

// Returns the position of the first difference counted from 1, leaving 0 free to mean that none
// was found: abc against abd gives 3. A null argument gives 0 as well.
std::size_t compareBytes(const void* a, const void* b, std::size_t size) {
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  for (std::size_t at = 0; at < size; ++at) {
    if (bytes(a)[at] != bytes(b)[at]) {
      return at + 1;
    }
  }
  return 0;
}

}  // namespace Core
