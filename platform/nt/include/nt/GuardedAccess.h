// The kernel's only way to touch user memory: copies between kernel memory and a user address of the calling
// thread's process (machine::Process::current()), the stand-in for an access inside __try/__except. An address
// outside the process's committed pages, or a page that does not allow the access, gives STATUS_ACCESS_VIOLATION
// and copies nothing; the pages cannot vanish while a copy runs. Kernel addresses are never user addresses.
// All at IRQL <= APC_LEVEL (user memory is pageable); above that it is a bug check.
#pragma once

#include <type_traits>

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

namespace nt {

[[nodiscard]] NTSTATUS guardedCopyFromUser(VOID* destination, const VOID* userSource, SIZE_T length);
[[nodiscard]] NTSTATUS guardedCopyToUser(VOID* userDestination, const VOID* source, SIZE_T length);

// One record read from or written to a user address.
template <class T>
[[nodiscard]] NTSTATUS guardedRead(const T* userSource, T* value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return guardedCopyFromUser(value, userSource, sizeof(T));
}

template <class T>
[[nodiscard]] NTSTATUS guardedWrite(T* userDestination, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return guardedCopyToUser(userDestination, &value, sizeof(T));
}

}  // namespace nt
