/*
 * Keeps one physically contiguous, cached memory block and reuses it while it is large enough.
 * allocate returns the held block or replaces it with a zeroed one, and free goes back to the
 * empty state of null address and size 0, so calling it twice is harmless.
 */
#include "engine/ContiguousBuffer.h"

#include <cstring>

#include "nt/MemoryManager.h"
#include "vncore/Trace.h"

ContiguousBuffer::~ContiguousBuffer() {
  free();
}

PVOID ContiguousBuffer::allocate(ULONG highestLow, LONG highestHigh, ULONG size) {
  // A reused block keeps its old contents: after a 4096-byte allocation, a request for 1024
  // returns the same pointer, not zeroed again.
  if (mpAddress != nullptr && mSize >= size) {
    return mpAddress;
  }
  // The old block goes first, so a failed allocation leaves the buffer empty.
  free();
  PHYSICAL_ADDRESS lowest{};
  PHYSICAL_ADDRESS highest{};
  highest.u.LowPart = highestLow;
  highest.u.HighPart = highestHigh;
  PHYSICAL_ADDRESS boundary{};
  PVOID memory = MmAllocateContiguousMemorySpecifyCache(size, lowest, highest, boundary, MmHardwareCoherentCached);
  if (memory == nullptr) {
    Core::debugPrint("ALERT MmAllocateContiguousMemory failed\n");
    return nullptr;
  }
  const PHYSICAL_ADDRESS physical = MmGetPhysicalAddress(memory);
  if (physical.QuadPart > highest.QuadPart) {
    Core::debugPrint("ALERT PHYSICAL_ADDRESS :%p sys:%p\n",
                     reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(physical.QuadPart)), memory);
  }
  std::memset(memory, 0, size);
  mpAddress = memory;
  mSize = size;
  return mpAddress;
}

void ContiguousBuffer::free() {
  if (mpAddress != nullptr) {
    MmFreeContiguousMemorySpecifyCache(mpAddress, mSize, MmHardwareCoherentCached);
  }
  mpAddress = nullptr;
  mSize = 0;
}
