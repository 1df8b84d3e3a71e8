// Memory descriptor lists: a virtual range and, once locked or built, the physical frames behind its pages.
// IoAllocateMdl describes a range; the memory manager (nt/MemoryManager.h) locks, maps and unlocks it. An MDL is a
// non-paged pool block of the calling driver and counts against it like pool (nt/PoolAccounting.h).
#pragma once

#include "platform/WinTypes.h"

namespace machine {
class Process;
}

struct IRP;
using PIRP = IRP*;

using CSHORT = SHORT;
using PFN_NUMBER = ULONG_PTR;
using PPFN_NUMBER = PFN_NUMBER*;

inline constexpr ULONG PAGE_SHIFT = 12;
inline constexpr SIZE_T PAGE_SIZE = SIZE_T{1} << PAGE_SHIFT;

// MdlFlags.
inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_ALLOCATED_FIXED_SIZE = 0x0008;
inline constexpr CSHORT MDL_WRITE_OPERATION = 0x0080;
// This machine's own: the pages of MmAllocatePagesForMdl, given back with MmFreePagesFromMdl.
inline constexpr CSHORT MDL_PAGES_ALLOCATED = 0x0400;
// This machine's own: kernel memory not made of the machine's frames (pool blocks, a device extension). It is
// locked and used in place; it cannot be mapped into a process, and its page list holds zeros.
inline constexpr CSHORT MDL_HOST_MEMORY = 0x1000;

// The header; its page list (one PFN_NUMBER per page, MmGetMdlPfnArray) follows it.
struct MDL {
  MDL* Next;
  CSHORT Size;  // bytes of header and page list
  CSHORT MdlFlags;
  machine::Process* Process;  // the process whose user pages are locked; null for kernel memory
  PVOID MappedSystemVa;       // with MDL_MAPPED_TO_SYSTEM_VA or MDL_SOURCE_IS_NONPAGED_POOL
  PVOID StartVa;              // page aligned
  ULONG ByteCount;
  ULONG ByteOffset;  // of the range's first byte within the page at StartVa
};
using PMDL = MDL*;

inline ULONG BYTE_OFFSET(const volatile VOID* virtualAddress) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(virtualAddress) & (PAGE_SIZE - 1));
}

inline PVOID PAGE_ALIGN(const volatile VOID* virtualAddress) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(virtualAddress) & ~ULONG_PTR{PAGE_SIZE - 1});
}

// The pages that the range of size bytes from virtualAddress touches.
inline SIZE_T ADDRESS_AND_SIZE_TO_SPAN_PAGES(const volatile VOID* virtualAddress, SIZE_T size) {
  return (BYTE_OFFSET(virtualAddress) + size + PAGE_SIZE - 1) >> PAGE_SHIFT;
}

// In integers: a caller's range may start in the first page, whose StartVa is null.
inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
  return reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(mdl->StartVa) + mdl->ByteOffset);
}

inline ULONG MmGetMdlByteCount(const MDL* mdl) {
  return mdl->ByteCount;
}

inline ULONG MmGetMdlByteOffset(const MDL* mdl) {
  return mdl->ByteOffset;
}

inline PPFN_NUMBER MmGetMdlPfnArray(MDL* mdl) {
  return reinterpret_cast<PPFN_NUMBER>(mdl + 1);
}

// An MDL that describes length bytes from virtualAddress, not yet locked. Null when length is 0, when the range
// needs more pages than an MDL holds (Size must fit a CSHORT: 16 MiB on 64-bit hosts) or when pool runs out.
// Irp must be null (the I/O manager attaches MDLs to its requests itself); secondaryBuffer is then unused, and
// chargeQuota, which drivers pass as FALSE, is not modelled. IRQL <= DISPATCH_LEVEL.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);

// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION when the MDL is null, still has its pages locked or allocated, or
// is still mapped into system space or a process. IRQL <= DISPATCH_LEVEL.
VOID IoFreeMdl(PMDL mdl);
