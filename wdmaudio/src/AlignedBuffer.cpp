/*
 * Provides a 16-byte aligned buffer that reuses its block while a request fits and otherwise frees
 * it before allocating, losing the old contents.
 */
#include "wdmaudio/AlignedBuffer.h"

#include "vncore/Memory.h"

bool AlignedBuffer::allocate(std::uint64_t size) {
  if (mAllocated < size + 32) {
    free();
    mpRaw = Core::alloc(static_cast<std::size_t>(size + 32));
    if (mpRaw == nullptr) {
      return false;
    }
    mAllocated = size + 32;
    const auto address = reinterpret_cast<std::uintptr_t>(mpRaw);
    // Rounds up to a multiple of 16: 0x1008 becomes 0x1010, within the 32 spare bytes.
    mpData = reinterpret_cast<std::uint8_t*>((address + 15) & ~static_cast<std::uintptr_t>(15));
  }
  mSize = size;
  return mpData != nullptr;
}

void AlignedBuffer::free() {
  if (mpRaw != nullptr) {
    Core::free(mpRaw);
  }
  mpRaw = nullptr;
  mpData = nullptr;
  mSize = 0;
  mAllocated = 0;
}
