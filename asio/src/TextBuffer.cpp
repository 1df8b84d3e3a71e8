/*
 * Keeps a zeroed heap block and its size in step: the capacity is 0 exactly when there is no
 * block. Growth goes through reserve, which swaps in a larger block only once it is allocated, so
 * a failed append leaves the old text whole.
 */
#include "TextBuffer.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr uint64_t kSpare = 32;
// No text here comes near this; it keeps every size within size_t in both widths.
constexpr uint64_t kLargestCapacity = std::numeric_limits<uint32_t>::max() / 2;

char* allocateZeroed(uint64_t bytes) {
  return bytes == 0 || bytes > kLargestCapacity ? nullptr : new (std::nothrow) char[static_cast<size_t>(bytes)]();
}

}  // namespace

TextBuffer::TextBuffer(uint64_t capacity) : mpText(allocateZeroed(capacity)) {
  muCapacity = mpText ? capacity : 0;
}

uint64_t TextBuffer::length() const {
  // A block has at least one byte, so the subtraction cannot wrap below zero.
  return mpText ? strnlen(mpText.get(), static_cast<size_t>(muCapacity - 1)) : 0;
}

bool TextBuffer::reserve(uint64_t bytes) {
  if (bytes <= muCapacity) {
    return true;
  }
  std::unique_ptr<char[]> grown(allocateZeroed(bytes));
  if (!grown) {
    return false;
  }
  if (mpText) {
    // Copies the whole old block; the rest of the new one is already zero, so the text stays
    // terminated.
    std::memcpy(grown.get(), mpText.get(), static_cast<size_t>(muCapacity));
  }
  mpText = std::move(grown);
  muCapacity = bytes;
  return true;
}

// The text must not lie inside this buffer, because growing frees the old block before the copy.
bool TextBuffer::append(const char* text) {
  if (text == nullptr) {
    return true;
  }
  const uint64_t used = length();
  const uint64_t added = std::strlen(text);
  // Checking added first keeps the sum from overflowing. With 64 bytes of capacity, 20 used and 20
  // added ask for 72, so the block grows although the text alone would fit.
  if (added > kLargestCapacity || !reserve(used + added + kSpare)) {
    return false;
  }
  std::memcpy(mpText.get() + used, text, static_cast<size_t>(added) + 1);
  return true;
}

std::unique_ptr<char[]> TextBuffer::release() {
  muCapacity = 0;
  return std::move(mpText);
}

void TextBuffer::free() {
  mpText.reset();
  muCapacity = 0;
}
