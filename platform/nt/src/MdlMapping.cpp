/*
 * Maps the pages an MDL describes to addresses a driver can use, in system space or in the current
 * process, and takes those mappings away again. An MDL has at most one system address, kept in
 * MappedSystemVa together with a flag, while process views are recorded in ProcessViews by their
 * page-aligned base. The public routines check the MDL's state and then hand over to mapIntoSystem
 * or mapIntoProcess, which both ask admitMapping whether an injected failure is due. The pages
 * must be locked, allocated or built by MmBuildMdlForNonPagedPool before a mapping can be made.
 */
#include <atomic>
#include <string>

#include "MdlState.h"
#include "machine/AddressSpace.h"
#include "machine/Fatal.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/MappingFaults.h"
#include "nt/MemoryManager.h"
#include "nt/RuleBugCheck.h"

namespace {

using machine::AddressSpace;
using namespace nt::detail;

constexpr ULONG NO_MORE_SYSTEM_PTES = 0x0000003F;
// hasFlag is true when any bit of its mask is set, so one of these three is enough.
constexpr CSHORT kMappable = MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_ALLOCATED;

std::atomic<ULONG> gMappingFailures{0};

// False when an injected failure takes this mapping.
bool admitMapping() {
  ULONG pending = gMappingFailures.load();
  while (pending != 0) {
    // A failed exchange reloads pending, so threads that race here each take a different failure
    // and the counter stops at zero. After failNextMappings(2), two mappings fail and the third is
    // admitted.
    if (gMappingFailures.compare_exchange_weak(pending, pending - 1)) {
      return false;
    }
  }
  return true;
}

AddressSpace::Protection protectionFor(ULONG priority) {
  return (priority & MdlMappingNoWrite) != 0 ? AddressSpace::Protection::readOnly : AddressSpace::Protection::readWrite;
}

BYTE* withOffset(void* base, const MDL* mdl) {
  // Views start on a page boundary, the data ByteOffset bytes later: base 0x7000 with offset 0x123
  // gives 0x7123.
  return static_cast<BYTE*>(base) + mdl->ByteOffset;
}

PVOID mapIntoSystem(PMDL mdl, ULONG priority, bool bugCheckOnFailure, const char* service, const void* caller) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  // MmGetSystemAddressForMdlSafe returns the existing address before it gets here, so this catches
  // a second mapping asked for through MmMapLockedPagesSpecifyCache.
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
    mdlViolation("mapping into system space an MDL that already has its system address", service, caller, mdl);
  }
  // Host memory has no machine frames to map and is used at its own address. The branch comes
  // before admitMapping, so it uses up no injected failure.
  if (hasFlag(mdl, MDL_HOST_MEMORY)) {
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    setFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA);
    return mdl->MappedSystemVa;
  }
  void* base = admitMapping() ? AddressSpace::system().mapView(pageList(mdl), protectionFor(priority)) : nullptr;
  if (base == nullptr) {
    // An injected failure ends here too, so it brings the bug check when the caller asked for one.
    if (bugCheckOnFailure) {
      nt::bugCheck(NO_MORE_SYSTEM_PTES, "no system addresses left for the mapping", service, caller,
                   reinterpret_cast<ULONG_PTR>(mdl));
    }
    return nullptr;
  }
  mdl->MappedSystemVa = withOffset(base, mdl);
  setFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA);
  return mdl->MappedSystemVa;
}

PVOID mapIntoProcess(PMDL mdl, PVOID requestedAddress, ULONG priority, const char* service, const void* caller) {
  nt::requireIrqlAtMost(APC_LEVEL, service, caller);
  if (hasFlag(mdl, MDL_HOST_MEMORY)) {
    machine::fatal(std::string(service) +
                   ": the machine cannot map memory that is not made of its frames (a pool block) into a process; "
                   "use MmAllocatePagesForMdl or MmAllocateContiguousMemory");
  }
  // A requested address is refused first, and the short circuit then leaves the count of injected
  // failures untouched.
  if (requestedAddress != nullptr || !admitMapping()) {
    return nullptr;
  }
  machine::Process& process = machine::Process::current();
  void* base = process.addressSpace().mapView(pageList(mdl), protectionFor(priority));
  if (base == nullptr) {
    return nullptr;
  }
  // MmUnmapLockedPages accepts only recorded views, so the record is made before the address is
  // handed out.
  ProcessViews::instance().add(base, process, mdl);
  return withOffset(base, mdl);
}

// A process that ends with views of MDLs still mapped loses them as its address space goes; the MDLs stay with their
// drivers, which free them without unmapping.
void removeViewsOfEndingProcess(machine::Process& process) {
  for (void* base : ProcessViews::instance().removeAllOf(process)) {
    process.addressSpace().unmapView(base);
  }
}

// The variable exists only for its initializer: the comma expression installs the hook during
// static initialization and yields true.
[[maybe_unused]] const bool kViewsEndWithTheirProcess =
    (machine::Process::setEndHook(removeViewsOfEndingProcess), true);

}  // namespace

namespace nt::detail {

void unmapFromSystem(MDL* mdl) {
  // For host memory MappedSystemVa is the memory's own address and no view was made, so only the
  // MDL's fields are reset.
  if (!hasFlag(mdl, MDL_HOST_MEMORY)) {
    AddressSpace::system().unmapView(PAGE_ALIGN(mdl->MappedSystemVa));
  }
  mdl->MappedSystemVa = nullptr;
  clearFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA);
}

}  // namespace nt::detail

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority) {
  const void* caller = __builtin_return_address(0);
  if (mdl == nullptr) {
    mdlViolation("the system address of a null MDL", "MmGetSystemAddressForMdlSafe", caller, mdl);
  }
  // Repeated calls return the same address. An MDL built from non-paged pool got its address in
  // MmBuildMdlForNonPagedPool and needs no mapping.
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
    return mdl->MappedSystemVa;
  }
  if (!hasFlag(mdl, kMappable)) {
    mdlViolation("mapping an MDL whose pages are neither locked, built nor allocated", "MmGetSystemAddressForMdlSafe",
                 caller, mdl);
  }
  return mapIntoSystem(mdl, priority, false, "MmGetSystemAddressForMdlSafe", caller);
}

// The caching type is ignored. The requested address matters only for process views, and
// bugCheckOnFailure only for system mappings.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID requestedAddress,
                                   ULONG bugCheckOnFailure, ULONG priority) {
  // Taken in the public routine itself, because in a helper the return address would point into
  // this library instead of the driver.
  const void* caller = __builtin_return_address(0);
  const char* service = "MmMapLockedPagesSpecifyCache";
  if (mdl == nullptr || !hasFlag(mdl, kMappable)) {
    mdlViolation("mapping an MDL whose pages are neither locked, built nor allocated", service, caller, mdl);
  }
  if (accessMode == KernelMode) {
    return mapIntoSystem(mdl, priority, bugCheckOnFailure != 0, service, caller);
  }
  return mapIntoProcess(mdl, requestedAddress, priority, service, caller);
}

VOID MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmUnmapLockedPages";
  if (mdl == nullptr) {
    mdlViolation("unmapping a null MDL", service, caller, mdl);
  }
  // The exact address decides which kind of mapping is meant; anything else is looked up as a
  // process view, under the stricter APC_LEVEL limit.
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA) && baseAddress == mdl->MappedSystemVa) {
    nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
    unmapFromSystem(mdl);
    return;
  }
  nt::requireIrqlAtMost(APC_LEVEL, service, caller);
  void* base = PAGE_ALIGN(baseAddress);
  const auto view = ProcessViews::instance().find(base);
  // The base alone does not prove the address: with a view at 0x10000 and ByteOffset 0x80, only
  // 0x10080 is accepted.
  if (!view || BYTE_OFFSET(baseAddress) != mdl->ByteOffset) {
    mdlViolation("unmapping an address that is no mapping of the MDL", service, caller, mdl,
                 reinterpret_cast<ULONG_PTR>(baseAddress));
  }
  if (view->mdl != mdl) {
    mdlViolation("unmapping a view with an MDL other than the one it was mapped from", service, caller, mdl,
                 reinterpret_cast<ULONG_PTR>(baseAddress));
  }
  machine::Process& process = machine::Process::current();
  if (view->process != &process) {
    mdlViolation("unmapping a view of process " + std::to_string(view->processId) + " in process " +
                     std::to_string(process.id()) + "; a view is unmapped in the process that owns it",
                 service, caller, mdl, view->processId);
  }
  // The record goes first. Once the range is unmapped, another thread could map a view at the same
  // base, and a later remove would delete that view's record.
  ProcessViews::instance().remove(base);
  process.addressSpace().unmapView(base);
}

VOID MmBuildMdlForNonPagedPool(PMDL mdl) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmBuildMdlForNonPagedPool";
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  if (mdl == nullptr || hasFlag(mdl, MDL_PAGES_LOCKED | MDL_PAGES_ALLOCATED)) {
    mdlViolation("building the page list of an MDL whose pages are locked or allocated", service, caller, mdl);
  }
  const void* address = MmGetMdlVirtualAddress(mdl);
  const std::span<PFN_NUMBER> pages = pageList(mdl);
  if (machine::Process::current().addressSpace().overlaps(address, mdl->ByteCount)) {
    mdlViolation("MmBuildMdlForNonPagedPool on a user address", service, caller, mdl,
                 reinterpret_cast<ULONG_PTR>(address));
  }
  if (AddressSpace::system().overlaps(address, mdl->ByteCount)) {
    // translate writes the frame numbers straight into the MDL's page list.
    if (!AddressSpace::system().translate(address, mdl->ByteCount, pages.data())) {
      mdlViolation("MmBuildMdlForNonPagedPool on system addresses that are not all mapped", service, caller, mdl,
                   reinterpret_cast<ULONG_PTR>(address));
    }
  } else {
    // Memory outside both address spaces has no frames, so the list is zeroed and the flag tells
    // the mapping routines not to use it.
    std::fill(pages.begin(), pages.end(), PFN_NUMBER{0});
    setFlag(mdl, MDL_HOST_MEMORY);
  }
  setFlag(mdl, MDL_SOURCE_IS_NONPAGED_POOL);
  // The buffer's own address serves as its system address. MDL_MAPPED_TO_SYSTEM_VA stays clear
  // because there is no view to unmap.
  mdl->MappedSystemVa = const_cast<void*>(address);
  mdl->Process = nullptr;
}

namespace nt {

// Replaces the number of failures still pending instead of adding to it, so 0 cancels them.
void failNextMappings(ULONG count) {
  gMappingFailures.store(count);
}

}  // namespace nt
