/*
 * Maps the process heap onto malloc and free, with the address of a marker variable as its only
 * valid handle.
 */
#include "win32/Heap.h"

#include <cstdlib>
#include <cstring>

namespace {
int processHeapMarker;
}

HANDLE GetProcessHeap() {
  return &processHeapMarker;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap != GetProcessHeap()) {
    return nullptr;
  }
  // A request for 0 bytes still allocates one, so null means failure only.
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory != nullptr && (flags & HEAP_ZERO_MEMORY) != 0) {
    std::memset(memory, 0, bytes);
  }
  return memory;
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID memory) {
  if (heap != GetProcessHeap()) {
    return FALSE;
  }
  std::free(memory);
  return TRUE;
}
