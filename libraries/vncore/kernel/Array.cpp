/*
 * Keeps elements of one fixed size in a single pool block, optionally ordered by a compare
 * function. Additions go through grow, which may move the block, so pointers handed out by find
 * and at hold only until the next addition, sort or term. The sorted flag links the parts: it
 * makes find choose between binary and linear search, and add between sorting again and leaving
 * the order alone. Nothing here locks.
 */
#include "vncore/Array.h"

#include <cstring>

#include "vncore/Memory.h"
#include "vncore/Trace.h"

namespace Core {
namespace {

constexpr ULONGLONG growthStep = 16;
constexpr ULONGLONG maxBytes = ~SIZE_T{0};

}  // namespace

// Overwrites the data pointer without freeing it, so an array that holds a block needs term first.
// With a compare function the empty array counts as sorted, and add then keeps it so.
void Array::init(ULONG elementSize, CompareFunction compare) {
  mCount = 0;
  mpCompare = compare;
  mElementSize = elementSize;
  mCapacity = 0;
  mpData = nullptr;
  mbSorted = compare != nullptr;
}

bool Array::add(const void* elements, ULONG n) {
  // Read beforehand because addUnsorted clears the flag.
  const bool wasSorted = mbSorted;
  if (!addUnsorted(elements, n)) {
    return false;
  }
  if (wasSorted) {
    sort();
  }
  return true;
}

// Takes the larger of capacity plus n and capacity plus a quarter, rounded up to a multiple of 16.
// With 100 of 100 elements used and n = 1, that is 101 against 125, so 128. On failure the old
// block and count stay as they were.
bool Array::grow(ULONG n) {
  const ULONGLONG needed = static_cast<ULONGLONG>(mCount) + n;
  if (needed <= mCapacity) {
    return true;
  }
  const ULONGLONG byAdding = static_cast<ULONGLONG>(mCapacity) + n;
  const ULONGLONG byQuarter = static_cast<ULONGLONG>(mCapacity) + mCapacity / 4;
  ULONGLONG capacity = byAdding > byQuarter ? byAdding : byQuarter;
  capacity = (capacity + growthStep - 1) / growthStep * growthStep;
  if (capacity < growthStep) {
    capacity = growthStep;
  }
  // The capacity is a ULONG, and capacity x element size must fit in the allocator's size.
  if (capacity <= mCount || capacity > 0xFFFFFFFFull || (mElementSize != 0 && capacity > maxBytes / mElementSize)) {
    return false;
  }
  const SIZE_T bytes = static_cast<SIZE_T>(capacity * mElementSize);
  UCHAR* data = static_cast<UCHAR*>(Core::alloc(bytes));
  if (data == nullptr) {
    debugPrint("%s out of memory\n", "Core::Array::addUnsorted");
    return false;
  }
  const SIZE_T used = static_cast<SIZE_T>(mCount) * mElementSize;
  if (used != 0) {
    std::memcpy(data, mpData, used);
  }
  std::memset(data + used, 0, bytes - used);
  Core::free(mpData);
  mpData = data;
  mCapacity = static_cast<ULONG>(capacity);
  return true;
}

bool Array::addUnsorted(const void* elements, ULONG n) {
  if (elements == nullptr || n == 0 || !grow(n)) {
    return false;
  }
  std::memcpy(mpData + static_cast<SIZE_T>(mCount) * mElementSize, elements, static_cast<SIZE_T>(n) * mElementSize);
  mCount += n;
  mbSorted = false;
  return true;
}

void Array::sort() {
  if (!mbSorted && mpCompare != nullptr) {
    qsort(mpData, mCount, mElementSize, mpCompare);
  }
  mbSorted = true;
}

void* Array::find(const void* key, LONG_PTR* index) const {
  // Set first, so that every path without a match leaves -1.
  if (index != nullptr) {
    *index = -1;
  }
  if (mpCompare == nullptr || mCount == 0) {
    return nullptr;
  }
  if (mbSorted) {
    return bsearch(key, mpData, mCount, mElementSize, mpCompare, index);
  }
  for (ULONG at = 0; at < mCount; ++at) {
    UCHAR* element = mpData + static_cast<SIZE_T>(at) * mElementSize;
    if (mpCompare(key, element) == 0) {
      if (index != nullptr) {
        *index = at;
      }
      return element;
    }
  }
  return nullptr;
}

void* Array::at(ULONG index) const {
  return index < mCount ? mpData + static_cast<SIZE_T>(index) * mElementSize : nullptr;
}

void Array::term() {
  Core::free(mpData);
  mCount = 0;
  mpCompare = nullptr;
  mElementSize = 0;
  mCapacity = 0;
  mpData = nullptr;
  mbSorted = false;
}

}  // namespace Core
