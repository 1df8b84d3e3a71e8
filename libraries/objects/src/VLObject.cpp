/*
 * Gives objects neutral defaults, where all compare equal and match, and a null-tolerant reference
 * count whose release deletes the object on reaching zero.
 */
#include "objects/VLObject.h"

#include "objects/Atomic.h"

VLObject::~VLObject() = default;

int32_t VLObject::compare(const VLObject*) const {
  return 0;
}

bool VLObject::test(void*, void*) {
  return false;
}

bool VLObject::matches(const VLObject*) const {
  return true;
}

int32_t VLObject::addRef(VLObject* object) {
  if (object == nullptr) {
    return 0;
  }
  return atomicIncrement(&object->miRefCount);
}

int32_t VLObject::release(VLObject* object) {
  if (object == nullptr) {
    return 0;
  }
  // The decision rests on the value the decrement returned; reading miRefCount again could race
  // with another thread's release.
  const int32_t count = atomicDecrement(&object->miRefCount);
  if (count == 0) {
    delete object;
  }
  return count;
}

bool VLObject::callMatches(const VLObject* object, const VLObject* key) {
  return object != nullptr && object->matches(key);
}
