#include "vncore/Sort.h"

namespace Core {

namespace {

// Larger ranges are always the stacked ones, so the stack holds at most log2 of the address space.
constexpr int stackSize = 8 * sizeof(void*) - 2;
constexpr SIZE_T selectionCutoff = 8;

// Sorts [lo, hi] by moving the largest element to the end, repeatedly; of equal elements the first is taken.
void selectionSort(char* lo, char* hi, SIZE_T width, CompareFunction compare) {
  while (hi > lo) {
    char* largest = lo;
    for (char* p = lo + width; p <= hi; p += width) {
      if (compare(p, largest) > 0) {
        largest = p;
      }
    }
    swapBytes(largest, hi, width);
    hi -= width;
  }
}

}  // namespace

void swapBytes(void* a, void* b, SIZE_T size) {
  if (a == b) {
    return;
  }
  auto* left = static_cast<unsigned char*>(a);
  auto* right = static_cast<unsigned char*>(b);
  while (size-- != 0) {
    const unsigned char byte = *left;
    *left++ = *right;
    *right++ = byte;
  }
}

void qsort(void* base, SIZE_T count, SIZE_T elementSize, CompareFunction compare) {
  if (base == nullptr || compare == nullptr || elementSize == 0 || count < 2) {
    return;
  }
  const SIZE_T width = elementSize;
  char* loStack[stackSize];
  char* hiStack[stackSize];
  int depth = 0;
  char* lo = static_cast<char*>(base);
  char* hi = lo + width * (count - 1);

  for (;;) {
    const SIZE_T size = static_cast<SIZE_T>(hi - lo) / width + 1;
    if (size <= selectionCutoff) {
      selectionSort(lo, hi, width, compare);
    } else {
      char* mid = lo + (size / 2) * width;
      if (compare(lo, mid) > 0) {
        swapBytes(lo, mid, width);
      }
      if (compare(lo, hi) > 0) {
        swapBytes(lo, hi, width);
      }
      if (compare(mid, hi) > 0) {
        swapBytes(mid, hi, width);
      }

      // Partition around the element at mid, which moves with it when swapped.
      char* low = lo;
      char* high = hi;
      for (;;) {
        if (mid > low) {
          do {
            low += width;
          } while (low < mid && compare(low, mid) <= 0);
        }
        if (mid <= low) {
          do {
            low += width;
          } while (low <= hi && compare(low, mid) <= 0);
        }
        do {
          high -= width;
        } while (high > mid && compare(high, mid) > 0);
        if (high < low) {
          break;
        }
        swapBytes(low, high, width);
        if (mid == high) {
          mid = low;
        }
      }

      // Leave the elements equal to the partition element out of the left range.
      high += width;
      if (mid < high) {
        do {
          high -= width;
        } while (high > mid && compare(high, mid) == 0);
      }
      if (mid >= high) {
        do {
          high -= width;
        } while (high > lo && compare(high, mid) == 0);
      }

      // Stack the larger of [lo, high] and [low, hi]; go on with the smaller.
      if (high - lo >= hi - low) {
        if (lo < high) {
          loStack[depth] = lo;
          hiStack[depth] = high;
          ++depth;
        }
        if (low < hi) {
          lo = low;
          continue;
        }
      } else {
        if (low < hi) {
          loStack[depth] = low;
          hiStack[depth] = hi;
          ++depth;
        }
        if (lo < high) {
          hi = high;
          continue;
        }
      }
    }

    if (depth == 0) {
      return;
    }
    --depth;
    lo = loStack[depth];
    hi = hiStack[depth];
  }
}

void* bsearch(const void* key, const void* base, SIZE_T count, SIZE_T elementSize, CompareFunction compare,
              LONG_PTR* indexOut) {
  if (indexOut != nullptr) {
    *indexOut = -1;
  }
  if (key == nullptr || base == nullptr || count == 0 || elementSize == 0 || compare == nullptr) {
    return nullptr;
  }
  const char* elements = static_cast<const char*>(base);
  SIZE_T lo = 0;
  SIZE_T hi = count - 1;
  while (lo <= hi) {
    const SIZE_T mid = lo + (hi - lo) / 2;
    const char* element = elements + mid * elementSize;
    const LONG_PTR order = compare(key, element);
    if (order == 0) {
      if (indexOut != nullptr) {
        *indexOut = static_cast<LONG_PTR>(mid);
      }
      return const_cast<char*>(element);
    }
    if (order < 0) {
      if (mid == 0) {
        break;
      }
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

}  // namespace Core
