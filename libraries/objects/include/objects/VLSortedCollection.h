// VLSortedCollection: a VLCollection kept in the order of the items' VLObject::compare while its sorted flag is set,
// with binary search for lookups. Any negative or positive compare result counts as less or greater.
#pragma once

#include "objects/VLCollection.h"

class VLSortedCollection : public VLCollection {
 public:
  VLSortedCollection() = default;
  ~VLSortedCollection() override;

  // Ordered insertion while sorted (directly before an equal item that the search meets), else appends.
  bool add(VLObject* object) override;
  // Binary search for the first of the items that compare equal to key while sorted, else a linear match.
  int32_t indexOfMatch(const VLObject* key) const override;
  // Appends and clears the sorted flag; false for null.
  virtual bool addUnsorted(VLObject* object);
  // Sorts the items and sets the sorted flag.
  virtual void sort();

  // qsort comparison of two item slots: the sign of the first item's compare(second).
  static int compareItems(const void* a, const void* b);
  // Setting the flag sorts the items.
  void setSorted(bool sorted);
  bool isSorted() const { return mbSorted; }

 private:
  bool mbSorted = true;
};
