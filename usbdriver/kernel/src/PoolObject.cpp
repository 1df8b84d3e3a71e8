/*
 * Routes new and delete of derived classes to Core::alloc and Core::free. When memory runs out,
 * plain new throws std::bad_alloc, while the nothrow form gives null and no constructor runs.
 */
#include "kernel/PoolObject.h"

#include "vncore/Memory.h"

void* PoolObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Core::alloc(size);
}

void* PoolObject::operator new(std::size_t size) {
  void* memory = Core::alloc(size);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

void PoolObject::operator delete(void* pointer) noexcept {
  Core::free(pointer);
}

void PoolObject::operator delete(void* pointer, const std::nothrow_t&) noexcept {
  Core::free(pointer);
}
