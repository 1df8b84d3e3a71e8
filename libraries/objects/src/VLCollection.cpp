/*
 * Keeps an ordered, growing array of VLObject pointers and holds one reference for each stored
 * entry. Entries occupy the first miCount slots; adding takes a reference, and removing or
 * clearing gives it back.
 */
#include "objects/VLCollection.h"

#include <algorithm>

VLCollection::VLCollection() : miCapacity(kInitialCapacity), mpItems(new VLObject*[kInitialCapacity]()) {}

VLCollection::~VLCollection() {
  clear();
  delete[] mpItems;
}

int32_t VLCollection::count() const {
  return miCount;
}

void VLCollection::changed() {}

// Returns false for null or when the array is full at its ceiling; no reference is taken then.
bool VLCollection::add(VLObject* object) {
  if (object == nullptr) {
    return false;
  }
  if (miCount == miCapacity) {
    if (miCapacity >= kCapacityCeiling) {
      return false;
    }
    grow(miCapacity * 2);
  }
  insertAt(miCount, object);
  return true;
}

// Removes the first entry with this address and keeps the order of the rest. The reference is
// released last, once the array is consistent again.
void VLCollection::remove(VLObject* object) {
  const int32_t index = indexOf(object);
  if (index < 0) {
    return;
  }
  std::copy(mpItems + index + 1, mpItems + miCount, mpItems + index);
  mpItems[--miCount] = nullptr;
  VLObject::release(object);
}

// Asks callMatches about each entry in turn, while indexOf compares addresses.
int32_t VLCollection::indexOfMatch(const VLObject* key) const {
  if (key == nullptr) {
    return -1;
  }
  for (int32_t i = 0; i < miCount; ++i) {
    if (VLObject::callMatches(mpItems[i], key)) {
      return i;
    }
  }
  return -1;
}

VLObject* VLCollection::find(const VLObject* key) const {
  return at(indexOfMatch(key));
}

bool VLCollection::contains(const VLObject* object) const {
  return indexOf(object) >= 0;
}

int32_t VLCollection::indexOf(const VLObject* object) const {
  if (object == nullptr) {
    return -1;
  }
  const auto end = mpItems + miCount;
  const auto it = std::find(mpItems, end, object);
  return it == end ? -1 : static_cast<int32_t>(it - mpItems);
}

VLObject* VLCollection::at(int32_t index) const {
  return (index >= 0 && index < miCount) ? mpItems[index] : nullptr;
}

void VLCollection::clear() {
  for (int32_t i = 0; i < miCount; ++i) {
    VLObject::release(mpItems[i]);
  }
  std::fill(mpItems, mpItems + miCapacity, nullptr);
  miCount = 0;
}

// A request that wouldn't enlarge the array becomes the current capacity plus 5.
void VLCollection::grow(int32_t n) {
  if (n <= miCapacity) {
    n = miCapacity + 5;
  }
  auto** items = new VLObject*[n]();
  std::copy(mpItems, mpItems + miCount, items);
  delete[] mpItems;
  mpItems = items;
  miCapacity = n;
}

void VLCollection::broadcast(void* a, void* b) {
  for (int32_t i = 0; i < miCount; ++i) {
    if (mpItems[i] != nullptr) {
      mpItems[i]->test(a, b);
    }
  }
}

// Needs a free slot, which add provides beforehand. Copying runs backward because the ranges
// overlap and a forward copy would overwrite entries not yet moved.
void VLCollection::insertAt(int32_t index, VLObject* object) {
  std::copy_backward(mpItems + index, mpItems + miCount, mpItems + miCount + 1);
  mpItems[index] = object;
  ++miCount;
  VLObject::addRef(object);
}
