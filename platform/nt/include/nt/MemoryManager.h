// The memory manager: locking the pages an MDL describes, mapping them into system space or into the calling
// process, physical pages and physically contiguous memory. Pages come from the machine's physical memory
// (machine/PhysicalMemory.h), so a user view and the kernel's view of a page are one frame mapped twice at
// different addresses: a pointer into one view means nothing in the other.
//
// Where Windows raises an exception (a fault while probing, a failed user mapping) the routine here returns the
// status or null; drivers test it where they would catch the exception. Pages from MmAllocatePagesForMdl and
// contiguous memory count against the calling driver like pool (nt/PoolAccounting.h), so a driver that unloads
// holding them fails its test. Misuse is a bug check naming the rule: DRIVER_VERIFIER_DETECTED_VIOLATION, or
// BAD_POOL_CALLER for memory freed the wrong way.
#pragma once

#include "nt/Mdl.h"
#include "nt/NtStatus.h"
#include "nt/ProcessorMode.h"
#include "platform/WinTypes.h"

enum LOCK_OPERATION {
  IoReadAccess = 0,
  IoWriteAccess = 1,
  IoModifyAccess = 2,
};

// The cache type is recorded nowhere: the machine's memory is all alike.
enum MEMORY_CACHING_TYPE {
  MmNonCached = 0,
  MmCached = 1,
  MmWriteCombined = 2,
  MmHardwareCoherentCached = 3,
};

enum MM_PAGE_PRIORITY {
  LowPagePriority = 0,
  NormalPagePriority = 16,
  HighPagePriority = 32,
};

// OR-ed into a mapping's priority: the view is read-only.
inline constexpr ULONG MdlMappingNoWrite = 0x80000000;

using PHYSICAL_ADDRESS = LARGE_INTEGER;

// Locks the pages of the MDL's range and fills its page list. UserMode: the range must lie in the calling
// process's pages with the access (read, or write for IoWriteAccess and IoModifyAccess), at IRQL <= APC_LEVEL.
// KernelMode accepts user pages of the calling process the same way, system-space mappings, and other kernel
// memory (locked in place, MDL_HOST_MEMORY), at IRQL <= DISPATCH_LEVEL. STATUS_ACCESS_VIOLATION, nothing locked,
// when a page is missing or does not allow the access. The locked frames stay even when the user range vanishes.
// Bug check for an MDL already locked, built for non-paged pool or holding allocated pages.
[[nodiscard]] NTSTATUS MmProbeAndLockPages(PMDL memoryDescriptorList, KPROCESSOR_MODE accessMode,
                                           LOCK_OPERATION operation);

// Unlocks what MmProbeAndLockPages locked, removing the system mapping of the MDL if it has one. Bug check when
// the pages are not locked or a process view of them remains. IRQL <= DISPATCH_LEVEL.
VOID MmUnlockPages(PMDL memoryDescriptorList);

// The MDL's system address: MappedSystemVa when the MDL has one, else a new system mapping (KernelMode
// MmMapLockedPagesSpecifyCache). Null when the mapping fails. IRQL <= DISPATCH_LEVEL.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// Maps the pages of a locked, built or allocated MDL and returns the address of its first byte. KernelMode: into
// system space, at IRQL <= DISPATCH_LEVEL; the MDL records the mapping (one at a time). UserMode: a view in the
// calling process, at IRQL <= APC_LEVEL; each call makes a new view, unmapped in that process. Null on failure
// (Windows raises for UserMode), and for a requestedAddress other than null; bug check on failure when
// bugCheckOnFailure is set for KernelMode. Memory not made of the machine's frames (MDL_HOST_MEMORY) cannot be
// mapped into a process: that stops the machine. Priority may carry MdlMappingNoWrite.
PVOID MmMapLockedPagesSpecifyCache(PMDL memoryDescriptorList, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);

// Removes a mapping that MmMapLockedPagesSpecifyCache made of this MDL. A process view must be unmapped in the
// process that owns it: from another process, with another MDL, or at an address that is no mapping, it is a
// bug check.
VOID MmUnmapLockedPages(PVOID baseAddress, PMDL memoryDescriptorList);

// Fills the page list of an MDL over memory that is already resident in system space and sets MappedSystemVa to
// the range. Kernel memory that is not made of the machine's frames is accepted as MDL_HOST_MEMORY; a user
// address is a bug check. IRQL <= DISPATCH_LEVEL.
VOID MmBuildMdlForNonPagedPool(PMDL memoryDescriptorList);

// Zero-filled physical pages between lowAddress and highAddress for up to totalBytes, described by a new MDL that
// is not mapped; fewer pages when fewer are free (check MmGetMdlByteCount), null when none are. skipBytes is not
// used: the machine's memory has no holes. IRQL <= APC_LEVEL. Give the pages back with MmFreePagesFromMdl, then
// the MDL with IoFreeMdl or ExFreePool.
PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS skipBytes,
                           SIZE_T totalBytes);

// Gives back the pages of MmAllocatePagesForMdl; the MDL stays. Bug check while they are mapped or locked
// anywhere. IRQL <= DISPATCH_LEVEL.
VOID MmFreePagesFromMdl(PMDL memoryDescriptorList);

// Physically contiguous, zero-filled memory mapped into system space, at physical addresses between lowest and
// highest; null when there is none (pool fault injection applies). boundaryAddressMultiple must be 0.
// IRQL <= DISPATCH_LEVEL.
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T numberOfBytes, PHYSICAL_ADDRESS lowestAcceptableAddress,
                                             PHYSICAL_ADDRESS highestAcceptableAddress,
                                             PHYSICAL_ADDRESS boundaryAddressMultiple, MEMORY_CACHING_TYPE cacheType);
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress);

// At IRQL <= APC_LEVEL. Bug check for an address that is no contiguous allocation, a second free, or memory that is
// still mapped into a process or locked.
VOID MmFreeContiguousMemory(PVOID baseAddress);
VOID MmFreeContiguousMemorySpecifyCache(PVOID baseAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);

// The physical address behind a system or current-process address; 0 when no frame backs it.
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);
