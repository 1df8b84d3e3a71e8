/*
 * Keeps object pointers ordered by compare so that lookups can use binary search. While mbSorted
 * is false, add and indexOfMatch hand over to the base class, and sort or setSorted(true) restores
 * the order. The searches are valid only if the flag matches the real order of mpItems.
 */
#include "objects/VLSortedCollection.h"

#include <cstdlib>

VLSortedCollection::~VLSortedCollection() = default;

bool VLSortedCollection::add(VLObject* object) {
  if (!mbSorted) {
    return VLCollection::add(object);
  }
  if (object == nullptr) {
    return false;
  }
  if (miCount == miCapacity) {
    grow(miCapacity * 2);
  }
  int32_t lo = 0;
  int32_t hi = miCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t order = mpItems[mid]->compare(object);
    if (order < 0) {
      lo = mid + 1;
    } else if (order > 0) {
      hi = mid - 1;
    } else {
      lo = mid;
      break;
    }
  }
  // Here lo is the insertion point: adding 25 to 10, 20, 30 ends with lo = 2. An equal item found
  // at mid is pushed one place up.
  insertAt(lo, object);
  return true;
}

int32_t VLSortedCollection::indexOfMatch(const VLObject* key) const {
  if (!mbSorted) {
    return VLCollection::indexOfMatch(key);
  }
  if (key == nullptr) {
    return -1;
  }
  int32_t lo = 0;
  int32_t hi = miCount - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    if (mpItems[mid] == nullptr) {
      return -1;
    }
    const int32_t order = mpItems[mid]->compare(key);
    if (order < 0) {
      lo = mid + 1;
    } else if (order > 0) {
      hi = mid - 1;
    } else {
      // Binary search may land anywhere in a run of equal items, so it walks back to the first.
      int32_t first = mid;
      while (first > 0 && mpItems[first - 1]->compare(key) == 0) {
        --first;
      }
      return first;
    }
  }
  return -1;
}

bool VLSortedCollection::addUnsorted(VLObject* object) {
  if (object == nullptr) {
    return false;
  }
  mbSorted = false;
  return VLCollection::add(object);
}

void VLSortedCollection::sort() {
  // qsort is not stable, so equal items may change places.
  std::qsort(mpItems, miCount, sizeof(VLObject*), compareItems);
  mbSorted = true;
}

int VLSortedCollection::compareItems(const void* a, const void* b) {
  const VLObject* first = *static_cast<VLObject* const*>(a);
  const VLObject* second = *static_cast<VLObject* const*>(b);
  const int32_t order = first->compare(second);
  return (order > 0) - (order < 0);
}

void VLSortedCollection::setSorted(bool sorted) {
  if (sorted == mbSorted) {
    return;
  }
  mbSorted = sorted;
  if (sorted) {
    sort();
  }
}
