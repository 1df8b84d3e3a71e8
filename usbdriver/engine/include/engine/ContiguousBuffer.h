// Physically contiguous memory in system space, owned by its holder: the data buffers of the streaming request
// blocks. The memory is hardware-coherent cached; the holder frees it, at the latest when it is destroyed.
#pragma once

#include "platform/WinTypes.h"

class ContiguousBuffer {
 public:
  // Transfer buffers lie below 4 GiB.
  static constexpr ULONG kHighestLow = 0xFFFFFFFF;
  static constexpr LONG kHighestHigh = 0;

  ContiguousBuffer() = default;
  // At IRQL <= APC_LEVEL.
  ~ContiguousBuffer();
  ContiguousBuffer(const ContiguousBuffer&) = delete;
  ContiguousBuffer& operator=(const ContiguousBuffer&) = delete;

  // At IRQL <= APC_LEVEL. At least size bytes below the highest physical address (low and high word): the memory
  // held when it is that large, as it is (not zeroed); else new zeroed memory replaces it. Null when there is none
  // (nothing is then held).
  PVOID allocate(ULONG highestLow, LONG highestHigh, ULONG size);
  // At IRQL <= APC_LEVEL; nothing held afterwards.
  void free();

  ULONG size() const { return mSize; }
  PVOID address() const { return mpAddress; }

 private:
  ULONG mSize = 0;
  PVOID mpAddress = nullptr;
};
