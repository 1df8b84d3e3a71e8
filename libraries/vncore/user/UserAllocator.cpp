// User build: the core allocator is the process heap.
#include "vncore/Memory.h"
#include "win32/Heap.h"

namespace Core {

void* alloc(std::size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size);
}

void free(void* pointer) {
  if (pointer != nullptr) {
    HeapFree(GetProcessHeap(), 0, pointer);
  }
}

}  // namespace Core
