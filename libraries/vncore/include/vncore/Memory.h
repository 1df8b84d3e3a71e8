// Allocation, checked copy and fill, byte search, and the two memory block types.
#pragma once

#include <cstddef>

#include "vncore/Result.h"

namespace Core {

// The allocation entry points of all core-library code; the platform layer supplies them
// (process heap in the user build, non-paged pool in kernel builds). Memory is not zeroed.
void* alloc(std::size_t size);
// Ignores a null pointer.
void free(void* pointer);

// Copies size bytes; overlapping ranges are handled. BadArgument for a null pointer or size 0.
Result copyMemory(void* destination, const void* source, std::size_t size);
// Sets size bytes to the low 8 bits of value. BadArgument for a null pointer or size 0.
Result fillMemory(void* destination, int value, std::size_t size);
Result zeroMemory(void* destination, std::size_t size);

// The first byte equal to value in size bytes, or null.
const void* findByte(const void* data, int value, std::size_t size);
// The first occurrence of the pattern in size bytes at data, or null (also for null pointers,
// an empty pattern or one longer than the data).
const void* findBytes(const void* pattern, std::size_t patternSize, const void* data, std::size_t size);
// The last occurrence, with the rules of findBytes.
const void* findBytesBackward(const void* pattern, std::size_t patternSize, const void* data, std::size_t size);
// 0 when the size bytes are equal (or a pointer is null), else the 1-based position of the first difference.
std::size_t compareBytes(const void* a, const void* b, std::size_t size);

// A plain view of a memory block; owns nothing.
struct MemoryView {
  void* mpData = nullptr;
  std::size_t mSize = 0;

  MemoryView() = default;
  MemoryView(void* data, std::size_t size) : mpData(data), mSize(size) {}

  void clear() {
    mpData = nullptr;
    mSize = 0;
  }
};

// A memory block that owns its data exactly when a release function is set; the release
// function is called once with the data when the block gives the data up.
class OwnedMemory {
 public:
  using ReleaseFn = void (*)(void* data);

  OwnedMemory() = default;
  // With null data the block is empty (size 0, no release).
  OwnedMemory(void* data, std::size_t size, ReleaseFn release);
  // size bytes from Core::alloc, released with Core::free; an empty block when allocation fails.
  static OwnedMemory allocate(std::size_t size);

  // Takes data, size and release; the source keeps data and size as a view but no longer owns.
  OwnedMemory(OwnedMemory&& other);
  // View construction: data and size of the other block, without ownership.
  OwnedMemory(const OwnedMemory& other);
  ~OwnedMemory();

  // Gives up its own data, then takes the other's data, size and release; the other loses its release.
  OwnedMemory& operator=(OwnedMemory&& other);
  // View assignment: gives up its own data, then takes data and size without release.
  OwnedMemory& operator=(const OwnedMemory& other);

  // Gives up its own data; takes the new data (size and release only with non-null data).
  void reset(void* data, std::size_t size, ReleaseFn release);
  // Gives up its own data (the contents are not kept) and allocates size fresh bytes; null and
  // an empty block when allocation fails.
  void* reallocate(std::size_t size);
  // Gives up its data and becomes empty.
  void releaseData();

  void* data() const { return mpData; }
  std::size_t size() const { return mSize; }
  bool ownsData() const { return mpData != nullptr && mpRelease != nullptr; }

 private:
  void giveUp();

  void* mpData = nullptr;
  std::size_t mSize = 0;
  ReleaseFn mpRelease = nullptr;
};

}  // namespace Core
