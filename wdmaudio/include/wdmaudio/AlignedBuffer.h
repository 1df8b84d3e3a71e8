// A buffer whose data starts on a 16-byte boundary inside its allocation; kept across sizes that fit.
#pragma once

#include <cstdint>

struct AlignedBuffer {
  std::uint64_t mSize = 0;  // usable bytes
  std::uint8_t* mpData = nullptr;
  std::uint64_t mAllocated = 0;  // usable size + 32 of the allocation
  void* mpRaw = nullptr;

  // Reallocates only when the allocation is smaller than size + 32; whether there is data.
  bool allocate(std::uint64_t size);
  void free();
  ~AlignedBuffer() { free(); }
};
