// The reference count of the port class's own objects: the last Release deletes.
#pragma once

#include "platform/Interlocked.h"
#include "platform/WinTypes.h"

namespace ks {

class Referenced {
 public:
  ULONG addReference() { return static_cast<ULONG>(InterlockedIncrement(&mReferences)); }
  ULONG releaseReference() {
    const LONG left = InterlockedDecrement(&mReferences);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }

 protected:
  Referenced() = default;
  virtual ~Referenced() = default;

 private:
  volatile LONG mReferences = 1;
};

}  // namespace ks
