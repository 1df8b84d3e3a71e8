/*
 * Copies between a kernel buffer and the current process's address space, reporting a failed copy
 * as STATUS_ACCESS_VIOLATION.
 */
#include "nt/GuardedAccess.h"

#include "machine/Process.h"
#include "nt/KernelRules.h"

namespace nt {

NTSTATUS guardedCopyFromUser(VOID* destination, const VOID* userSource, SIZE_T length) {
  // User memory can be paged out, and a page fault cannot be resolved at DISPATCH_LEVEL, so
  // APC_LEVEL is the limit for both directions.
  requireIrqlAtMost(APC_LEVEL, "nt::guardedCopyFromUser", __builtin_return_address(0));
  return machine::Process::current().addressSpace().copyFrom(destination, userSource, length) ? STATUS_SUCCESS
                                                                                              : STATUS_ACCESS_VIOLATION;
}

NTSTATUS guardedCopyToUser(VOID* userDestination, const VOID* source, SIZE_T length) {
  requireIrqlAtMost(APC_LEVEL, "nt::guardedCopyToUser", __builtin_return_address(0));
  return machine::Process::current().addressSpace().copyTo(userDestination, source, length) ? STATUS_SUCCESS
                                                                                            : STATUS_ACCESS_VIOLATION;
}

}  // namespace nt
