// One process's handle table: small integer handles (multiples of 4, lowest free first) to kernel objects.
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
  // A new handle to object (never null for a non-null object).
  HANDLE insert(std::shared_ptr<KernelObject> object);
  // The object of handle, or null for a handle that is not open in this table.
  std::shared_ptr<KernelObject> lookup(HANDLE handle) const;
  template <class T>
  std::shared_ptr<T> lookupAs(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(lookup(handle));
  }
  // Closes handle; false when it was not open. The object goes when its last reference does.
  bool close(HANDLE handle);
  // Open handles.
  std::size_t size() const;

 private:
  mutable std::mutex mLock;
  std::vector<std::shared_ptr<KernelObject>> mSlots;
  std::size_t mOpen = 0;
};

}  // namespace machine
