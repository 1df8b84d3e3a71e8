// Core::Array: a growable array of fixed-size elements from the core allocator, kept sorted by its compare
// function while only add is used. Not locked: its owner serialises every use.
#pragma once

#include "platform/WinTypes.h"
#include "vncore/Sort.h"

namespace Core {

class Array {
 public:
  // Empty; with a compare function the array starts sorted.
  void init(ULONG elementSize, CompareFunction compare);
  // addUnsorted, then sorts again when the array was sorted.
  bool add(const void* elements, ULONG n);
  // Appends n elements and clears the sorted flag. False for null elements, n of 0, a size that overflows, and
  // when memory runs out ("Core::Array::addUnsorted out of memory" logged).
  bool addUnsorted(const void* elements, ULONG n);
  // Sorts with the compare function when not sorted and one exists; then the array counts as sorted.
  void sort();
  // The element that compares equal to key (compare (key, element)): a binary search when sorted, else the first
  // match of a linear scan. Its index goes to index (optional), -1 with a null result.
  void* find(const void* key, LONG_PTR* index) const;
  // Null outside 0 .. count - 1.
  void* at(ULONG index) const;
  // Frees the data and clears every field.
  void term();

  ULONG count() const { return mCount; }
  ULONG capacity() const { return mCapacity; }
  bool isSorted() const { return mbSorted; }

 private:
  // Makes room for count + n elements; false on overflow or without memory.
  bool grow(ULONG n);

  ULONG mCount = 0;
  CompareFunction mpCompare = nullptr;
  ULONG mElementSize = 0;
  ULONG mCapacity = 0;
  UCHAR* mpData = nullptr;
  bool mbSorted = false;
};

}  // namespace Core
