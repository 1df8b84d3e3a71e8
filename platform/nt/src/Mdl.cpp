/*
 * Allocates and frees MDLs and tracks which of them are mapped into processes. An MDL is one pool
 * block, the header followed by a page frame number for each page its bytes touch. ProcessViews
 * maps the base address of a view to its process and MDL under its own mutex, so that freeing or
 * unlocking can refuse an MDL still in use. Misuse is reported through mdlViolation.
 */
#include "nt/Mdl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "MdlState.h"
#include "PoolInternal.h"
#include "machine/Fatal.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/RuleBugCheck.h"

namespace nt::detail {
namespace {

constexpr ULONG kMdlTag = tagOf("Mdl ");

}  // namespace

std::span<PFN_NUMBER> pageList(MDL* mdl) {
  // The length is worked out from the address and byte count, so changing either in the MDL
  // changes how many entries are seen.
  return {MmGetMdlPfnArray(mdl), ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), mdl->ByteCount)};
}

PMDL allocateMdl(PVOID virtualAddress, SIZE_T bytes, const char* service, const void* caller) {
  // Pages touched, not bytes divided by page size: with 4 KB pages, 0x20 bytes from an address
  // ending in FF0 cross a boundary and need two entries.
  const SIZE_T pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(virtualAddress, bytes);
  // Checked before the size is computed; the limit must keep size within the 16-bit field it is
  // stored in.
  if (pages > kMaxMdlPages) {
    return nullptr;
  }
  const SIZE_T size = sizeof(MDL) + pages * sizeof(PFN_NUMBER);
  auto* mdl = static_cast<PMDL>(poolAllocate(NonPagedPool, size, kMdlTag, service, caller));
  if (mdl == nullptr) {
    return nullptr;
  }
  *mdl = MDL{nullptr, static_cast<CSHORT>(size),  MDL_ALLOCATED_FIXED_SIZE,  nullptr,
             nullptr, PAGE_ALIGN(virtualAddress), static_cast<ULONG>(bytes), BYTE_OFFSET(virtualAddress)};
  std::fill_n(MmGetMdlPfnArray(mdl), pages, PFN_NUMBER{0});
  return mdl;
}

void mdlViolation(std::string_view rule, const char* service, const void* caller, const MDL* mdl, ULONG_PTR detail) {
  // The flags pass through USHORT because CSHORT is signed: 0x8000 would otherwise be extended to
  // a value with all its upper bits set.
  bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, rule, service, caller, reinterpret_cast<ULONG_PTR>(mdl),
           mdl != nullptr ? static_cast<ULONG_PTR>(static_cast<USHORT>(mdl->MdlFlags)) : 0, detail);
}

ProcessViews& ProcessViews::instance() {
  static ProcessViews* shared = new ProcessViews;
  return *shared;
}

void ProcessViews::add(void* base, machine::Process& process, const MDL* mdl) {
  std::lock_guard guard(mLock);
  mViews[base] = View{&process, process.id(), mdl};
}

std::optional<ProcessViews::View> ProcessViews::find(void* base) {
  std::lock_guard guard(mLock);
  const auto found = mViews.find(base);
  // Returns a copy, which stays valid after the mutex is released and the entry is removed.
  return found != mViews.end() ? std::optional<View>(found->second) : std::nullopt;
}

void ProcessViews::remove(void* base) {
  std::lock_guard guard(mLock);
  mViews.erase(base);
}

std::optional<ProcessViews::View> ProcessViews::anyOf(const MDL* mdl) {
  std::lock_guard guard(mLock);
  // The map is keyed by base address, so finding an MDL takes a scan; the first view is enough for
  // a report.
  for (const auto& entry : mViews) {
    if (entry.second.mdl == mdl) {
      return entry.second;
    }
  }
  return std::nullopt;
}

// Takes the views of a process out of the table in one step and hands their bases to the caller.
// Processes are matched by address, not by id.
std::vector<void*> ProcessViews::removeAllOf(const machine::Process& process) {
  std::vector<void*> bases;
  std::lock_guard guard(mLock);
  for (auto entry = mViews.begin(); entry != mViews.end();) {
    if (entry->second.process == &process) {
      bases.push_back(entry->first);
      entry = mViews.erase(entry);
    } else {
      ++entry;
    }
  }
  return bases;
}

void requireNoProcessView(const MDL* mdl, const char* service, const void* caller) {
  if (const auto view = ProcessViews::instance().anyOf(mdl)) {
    mdlViolation(std::string(service) + " while the MDL is still mapped into process " +
                     std::to_string(view->processId) + " (MmUnmapLockedPages first)",
                 service, caller, mdl, view->processId);
  }
}

}  // namespace nt::detail

using namespace nt::detail;

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
  // Taken in the exported function itself, so that reports point at the driver's call; inside a
  // helper it would give an address in this code.
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl", caller);
  if (irp != nullptr) {
    machine::fatal("IoAllocateMdl: attaching the MDL to an IRP is not supported; the I/O manager attaches its own");
  }
  if (length == 0) {
    return nullptr;
  }
  return allocateMdl(virtualAddress, length, "IoAllocateMdl", caller);
}

VOID IoFreeMdl(PMDL mdl) {
  const void* caller = __builtin_return_address(0);
  nt::requireIrqlAtMost(DISPATCH_LEVEL, "IoFreeMdl", caller);
  // The null check comes first because the later ones read the flags. An MDL that is both locked
  // and mapped is reported as locked.
  if (mdl == nullptr) {
    mdlViolation("freeing a null MDL", "IoFreeMdl", caller, mdl);
  }
  if (hasFlag(mdl, MDL_PAGES_LOCKED)) {
    mdlViolation("freeing an MDL whose pages are locked (MmUnlockPages first)", "IoFreeMdl", caller, mdl);
  }
  if (hasFlag(mdl, MDL_PAGES_ALLOCATED)) {
    mdlViolation("freeing an MDL that holds allocated pages (MmFreePagesFromMdl first)", "IoFreeMdl", caller, mdl);
  }
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA)) {
    mdlViolation("freeing an MDL that is still mapped into system space", "IoFreeMdl", caller, mdl);
  }
  // Process views are kept in the table and not in the flags, so they need their own check.
  requireNoProcessView(mdl, "IoFreeMdl", caller);
  poolFree(mdl, 0, false, "IoFreeMdl", caller);
}
