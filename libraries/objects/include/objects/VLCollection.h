// VLCollection: an array of VLObject references. Holds one reference on every item; not locked.
//
// The capacity starts at 5 and doubles when full; add() refuses once a full collection has reached 32767 slots, so
// the 40961st item is refused.
#pragma once

#include <cstdint>

#include "objects/VLObject.h"

class VLCollection : public VLObject {
 public:
  static constexpr int32_t kInitialCapacity = 5;
  static constexpr int32_t kCapacityCeiling = 32767;

  VLCollection();
  VLCollection(const VLCollection&) = delete;
  VLCollection& operator=(const VLCollection&) = delete;
  ~VLCollection() override;

  virtual int32_t count() const;
  // Hook for derived collections; does nothing.
  virtual void changed();
  // Appends the object and takes a reference; false for null or when the collection cannot grow.
  virtual bool add(VLObject* object);
  // Removes and releases the first item that is this same pointer.
  virtual void remove(VLObject* object);
  // The first item whose matches(key) is true; -1 when none or for a null key.
  virtual int32_t indexOfMatch(const VLObject* key) const;
  // The item at indexOfMatch(key), or null.
  virtual VLObject* find(const VLObject* key) const;
  virtual bool contains(const VLObject* object) const;
  // Index of the same pointer, or -1.
  virtual int32_t indexOf(const VLObject* object) const;

  // The item, or null outside 0..count-1.
  VLObject* at(int32_t index) const;
  int32_t capacity() const { return miCapacity; }
  // Releases every item.
  void clear();
  // Moves the items into n slots; n not above the capacity (or 0) means capacity + 5.
  void grow(int32_t n);
  // Calls test(a, b) of every item in order.
  void broadcast(void* a, void* b);

 protected:
  // Inserts at index (0..count), moving the tail up; the caller has made room.
  void insertAt(int32_t index, VLObject* object);

  int32_t miCapacity = 0;
  int32_t miCount = 0;
  VLObject** mpItems = nullptr;
};
