// Page-aligned buffers for the benchmarks: two of them never share a page offset with a small
// distance, which would make the processor see a store and a later load as aliases and slow a copy.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

// count value-initialised objects (zeros for samples and plain records), built in place.
template <class T>
class PageBuffer {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::size_t kPageBytes = 4096;

  explicit PageBuffer(std::size_t count) : mCount(count) {
    const std::size_t bytes = (count * sizeof(T) + kPageBytes - 1) / kPageBytes * kPageBytes;
    mpData = static_cast<T*>(std::aligned_alloc(kPageBytes, bytes == 0 ? kPageBytes : bytes));
    if (mpData == nullptr) {
      throw std::bad_alloc();
    }
    std::uninitialized_value_construct_n(mpData, count);
  }
  ~PageBuffer() { std::free(mpData); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  T* data() { return mpData; }
  const T* data() const { return mpData; }
  std::size_t size() const { return mCount; }
  T& operator[](std::size_t i) { return mpData[i]; }
  const T& operator[](std::size_t i) const { return mpData[i]; }

 private:
  T* mpData;
  std::size_t mCount;
};
