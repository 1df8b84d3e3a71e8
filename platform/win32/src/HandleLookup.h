// Internal: handles of the calling process to objects, with the current-thread pseudo handle resolved.
#pragma once

#include <memory>

#include "machine/KernelObject.h"
#include "platform/WinTypes.h"
#include "win32/Errors.h"

namespace win32 {

inline const HANDLE kCurrentThreadHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The object of handle in the calling process, or null.
std::shared_ptr<machine::KernelObject> lookupHandle(HANDLE handle);

// A new handle to object in the calling process.
HANDLE insertHandle(std::shared_ptr<machine::KernelObject> object);

// The object of handle when it is a T; otherwise null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
  std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(lookupHandle(handle));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return object;
}

}  // namespace win32
