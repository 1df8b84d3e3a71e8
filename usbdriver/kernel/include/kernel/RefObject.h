// The reference-counted base of the driver's objects, which live in the driver's pool (PoolObject). The count is
// interlocked; nothing here deletes: whoever drops a reference decides, through isUnused and destroyAndDelete.
#pragma once

#include "kernel/PoolObject.h"
#include "platform/WinTypes.h"

class RefObject : public PoolObject {
 public:
  RefObject() = default;
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;

  // Destroys the object; frees its memory as well when bit 0 of flags is set.
  virtual void destroyAndDelete(ULONG flags);
  // True when the count is below 1.
  virtual bool isUnused();

  // Each returns the count before the change.
  LONG addRef();
  LONG releaseRef();
  // Each returns the count after the change.
  LONG incrementCount();
  LONG decrementCount();

 protected:
  virtual ~RefObject() = default;

 private:
  volatile LONG mCount = 0;
};
