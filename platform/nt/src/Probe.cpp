/*
 * Validates a memory range for the two probe services. Both forward to one helper, differing in
 * the access they ask for and the service name reported on a rule violation. The checks run in
 * order: IRQL, empty range, alignment, then access in the current process.
 */
#include "nt/Probe.h"

#include <string>

#include "machine/Process.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/RuleBugCheck.h"

namespace {

using Access = machine::AddressSpace::Access;

NTSTATUS probe(const volatile VOID* address, SIZE_T length, ULONG alignment, Access access, const char* service,
               const void* caller) {
  nt::requireIrqlAtMost(APC_LEVEL, service, caller);
  // An empty range succeeds before address and alignment are looked at, so even an invalid
  // alignment passes with length 0.
  if (length == 0) {
    return STATUS_SUCCESS;
  }
  if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8 && alignment != 16) {
    nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                 "probing with alignment " + std::to_string(alignment) + "; it must be 1, 2, 4, 8 or 16", service,
                 caller, reinterpret_cast<ULONG_PTR>(address), length, alignment);
  }
  // Address 0x1002 with alignment 4 leaves 2 and is refused; with alignment 2 it goes on to the
  // access check.
  if (reinterpret_cast<ULONG_PTR>(address) % alignment != 0) {
    return STATUS_DATATYPE_MISALIGNMENT;
  }
  const bool accessible =
      machine::Process::current().addressSpace().isAccessible(const_cast<const VOID*>(address), length, access);
  return accessible ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

}  // namespace

NTSTATUS ProbeForRead(const volatile VOID* address, SIZE_T length, ULONG alignment) {
  return probe(address, length, alignment, Access::read, "ProbeForRead", __builtin_return_address(0));
}

NTSTATUS ProbeForWrite(volatile VOID* address, SIZE_T length, ULONG alignment) {
  return probe(address, length, alignment, Access::write, "ProbeForWrite", __builtin_return_address(0));
}
