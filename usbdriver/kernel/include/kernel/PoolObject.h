// The base of the driver's heap objects: their new and delete take memory from the core library's allocator
// (Core::alloc), which in kernel builds is the driver's non-paged pool, counted by the pool ledger so that an
// object left at unload is reported. Driver code creates them with new (std::nothrow), which answers null when
// the pool is exhausted.
#pragma once

#include <cstddef>
#include <new>

class PoolObject {
 public:
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  // Throws std::bad_alloc when the pool is exhausted, as the global form does; driver code does not use it.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* pointer) noexcept;
  static void operator delete(void* pointer, const std::nothrow_t&) noexcept;
  static void operator delete(void*, void*) noexcept {}

 protected:
  PoolObject() = default;
  ~PoolObject() = default;
};
