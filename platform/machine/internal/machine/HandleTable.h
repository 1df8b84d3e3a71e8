// One process's handle table: small integer handles (multiples of 4, lowest free first) to kernel objects, each
// with the access rights it grants (an ACCESS_MASK; the layers that do not model rights grant all of them).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "machine/KernelObject.h"
#include "platform/WinTypes.h"

namespace machine {

class HandleTable {
 public:
  static constexpr ULONG kAllAccess = 0xFFFFFFFF;

  // A new handle to object (never null for a non-null object).
  HANDLE insert(std::shared_ptr<KernelObject> object, ULONG grantedAccess = kAllAccess);
  // The object of handle, or null for a handle that is not open in this table; grantedAccess (may be null)
  // receives the rights of the handle.
  std::shared_ptr<KernelObject> lookup(HANDLE handle, ULONG* grantedAccess = nullptr) const;
  template <class T>
  std::shared_ptr<T> lookupAs(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(lookup(handle));
  }
  // Closes handle; false when it was not open. The object goes when its last reference does.
  bool close(HANDLE handle);
  // Closes every handle, lowest first; the objects go outside the table's lock.
  void closeAll();
  // Open handles.
  std::size_t size() const;

 private:
  struct Slot {
    std::shared_ptr<KernelObject> object;
    ULONG grantedAccess = 0;
  };

  mutable std::mutex mLock;
  std::vector<Slot> mSlots;
  std::size_t mOpen = 0;
};

}  // namespace machine
