// VLObject: the reference-counted root of the object library.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

class VLObject {
 public:
  VLObject() = default;
  // A copy is a new object: its count starts at 0.
  VLObject(const VLObject&) {}
  VLObject& operator=(const VLObject&) { return *this; }

  // Ordering against another object: negative, 0 (equal, the default) or positive.
  virtual int32_t compare(const VLObject* other) const;
  // Called on every item by VLCollection::broadcast; false by default.
  virtual bool test(void* a, void* b);
  virtual ~VLObject();
  // Whether this object answers a collection lookup for key; true by default.
  virtual bool matches(const VLObject* key) const;

  // Atomic increment; returns the new count. A null object gives 0.
  static int32_t addRef(VLObject* object);
  // Atomic decrement; deletes the object when the new count is 0. Returns the new count.
  static int32_t release(VLObject* object);
  static bool callMatches(const VLObject* object, const VLObject* key);

  int32_t referenceCount() const { return miRefCount; }

 private:
  LONG miRefCount = 0;
};
