// The process heap.
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

HANDLE GetProcessHeap();
// Returns null when the heap is not the process heap or the memory is not there.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Returns FALSE for a heap that is not the process heap; null memory is accepted.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
