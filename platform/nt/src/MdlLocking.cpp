/*
 * Locks and unlocks the pages an MDL describes. Locking finds the address space that holds the
 * range, has it fill in the page frame numbers and records in the flags and Process how to undo
 * this; unlocking reads those back and returns the MDL to a state that can be locked again. Memory
 * in neither a process nor the system space is only marked MDL_HOST_MEMORY, with zero frame
 * numbers.
 */
#include <algorithm>

#include "MdlState.h"
#include "machine/AddressSpace.h"
#include "nt/KernelRules.h"
#include "nt/MemoryManager.h"

namespace {

using machine::AddressSpace;
using namespace nt::detail;

// States in which the page list is already in use, so that locking would overwrite it.
constexpr CSHORT kLockedOrBuilt = MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_ALLOCATED;

// The space whose pages the range lies in for a lock in accessMode: the calling process's for user mode and for
// its user addresses, the system space for its mappings; null for other kernel memory.
AddressSpace* spaceOf(const void* address, SIZE_T bytes, KPROCESSOR_MODE accessMode, machine::Process& process) {
  // User mode gets the process's space even without an overlap, so a kernel address passed for
  // UserMode is judged there and not accepted as host memory.
  if (accessMode == UserMode || process.addressSpace().overlaps(address, bytes)) {
    return &process.addressSpace();
  }
  if (AddressSpace::system().overlaps(address, bytes)) {
    return &AddressSpace::system();
  }
  return nullptr;
}

}  // namespace

NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmProbeAndLockPages";
  nt::requireIrqlAtMost(accessMode == UserMode ? APC_LEVEL : DISPATCH_LEVEL, service, caller);
  if (mdl == nullptr) {
    mdlViolation("locking the pages of a null MDL", service, caller, mdl);
  }
  if (hasFlag(mdl, kLockedOrBuilt)) {
    mdlViolation("locking an MDL that already describes locked, built or allocated pages", service, caller, mdl);
  }
  const void* address = MmGetMdlVirtualAddress(mdl);
  const std::span<PFN_NUMBER> pages = pageList(mdl);
  machine::Process& process = machine::Process::current();
  AddressSpace* space = spaceOf(address, mdl->ByteCount, accessMode, process);
  if (space == nullptr) {
    std::fill(pages.begin(), pages.end(), PFN_NUMBER{0});
    setFlag(mdl, MDL_HOST_MEMORY);
    mdl->Process = nullptr;
  } else {
    // Any operation but IoReadAccess needs write access, modify included.
    const auto access = operation == IoReadAccess ? AddressSpace::Access::read : AddressSpace::Access::write;
    if (!space->lockPages(address, mdl->ByteCount, access, pages.data())) {
      // Leaves before any flag is set, so the MDL does not count as locked and must not be
      // unlocked.
      return STATUS_ACCESS_VIOLATION;
    }
    // Null stands for the system space here; MDL_HOST_MEMORY tells the other null case apart.
    mdl->Process = space == &AddressSpace::system() ? nullptr : &process;
  }
  setFlag(mdl, MDL_PAGES_LOCKED);
  if (operation != IoReadAccess) {
    setFlag(mdl, MDL_WRITE_OPERATION);
  }
  return STATUS_SUCCESS;
}

VOID MmUnlockPages(PMDL mdl) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmUnlockPages";
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  if (mdl == nullptr || !hasFlag(mdl, MDL_PAGES_LOCKED)) {
    mdlViolation("unlocking an MDL whose pages are not locked", service, caller, mdl);
  }
  requireNoProcessView(mdl, service, caller);
  // The system mapping goes first, while the pages under it are still locked.
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA)) {
    unmapFromSystem(mdl);
  }
  if (!hasFlag(mdl, MDL_HOST_MEMORY)) {
    AddressSpace& space = mdl->Process != nullptr ? mdl->Process->addressSpace() : AddressSpace::system();
    space.unlockPages(pageList(mdl));
  }
  std::span<PFN_NUMBER> pages = pageList(mdl);
  // Only after unlockPages, which needs the frame numbers.
  std::fill(pages.begin(), pages.end(), PFN_NUMBER{0});
  clearFlag(mdl, MDL_PAGES_LOCKED | MDL_WRITE_OPERATION | MDL_HOST_MEMORY);
  mdl->Process = nullptr;
}
