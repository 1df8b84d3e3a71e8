// Kernel builds: the core allocator is non-paged pool.
#include "nt/Pool.h"
#include "vncore/Memory.h"

namespace Core {

void* alloc(std::size_t size) {
  return ExAllocatePool(NonPagedPool, size);
}

void free(void* pointer) {
  if (pointer != nullptr) {
    ExFreePoolWithTag(pointer, 0);
  }
}

}  // namespace Core
