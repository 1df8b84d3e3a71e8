// Internal: handles as the kernel services see them. A kernel handle is a handle of the System process's table
// with its top bit set; every other handle belongs to the calling thread's process.
#pragma once

#include <memory>

#include "machine/KernelObject.h"
#include "machine/Process.h"
#include "nt/KeTypes.h"

namespace nt::detail {

const std::shared_ptr<machine::Process>& systemProcessPointer();

// A new handle to object granting access: a kernel handle when attributes has OBJ_KERNEL_HANDLE.
HANDLE insertHandle(std::shared_ptr<machine::KernelObject> object, ACCESS_MASK access, ULONG attributes);

struct HandleEntry {
  std::shared_ptr<machine::KernelObject> object;  // null: the handle is not open for the caller
  ACCESS_MASK grantedAccess = 0;
};

// The handle's object as a caller of that mode sees it: kernel handles exist for kernel-mode callers only.
HandleEntry lookupHandle(HANDLE handle, KPROCESSOR_MODE mode);

// Closes the handle in its table; false when it was not open.
bool closeHandle(HANDLE handle);

}  // namespace nt::detail
