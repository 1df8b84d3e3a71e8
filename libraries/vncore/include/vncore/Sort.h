// Array sort and binary search over elements of any size with a comparison callback. They allocate nothing,
// recurse nowhere and keep their state on the stack, so they run on small kernel stacks at any level.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

// Negative, 0 or positive as a sorts before, equal to or after b.
using CompareFunction = LONG_PTR (*)(const void* a, const void* b);

// Sorts in place with an iterative quicksort (median of three, selection sort for runs of 8 or fewer).
// Does nothing for a null base or compare, an elementSize of 0 or fewer than 2 elements.
void qsort(void* base, SIZE_T count, SIZE_T elementSize, CompareFunction compare);

// Binary search of an ascending array; compare receives (key, element). Returns the matching element and
// its index through indexOut (optional), else null and -1.
void* bsearch(const void* key, const void* base, SIZE_T count, SIZE_T elementSize, CompareFunction compare,
              LONG_PTR* indexOut);

// Exchanges size bytes between a and b; nothing when they are the same address.
void swapBytes(void* a, void* b, SIZE_T size);

}  // namespace Core
