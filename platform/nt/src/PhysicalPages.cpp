/*
 * Hands out physical page frames in two forms: described by an MDL without a mapping, or
 * contiguous and mapped into system space. Both record the memory in PoolLedger, so it counts
 * against the calling driver, and both free paths take that record out and check the reference
 * counts before the frames go back. Requests carry byte addresses, which are first turned into a
 * range of whole frames. MmGetPhysicalAddress goes the other way, from a virtual address to a
 * physical one.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "MdlState.h"
#include "PoolLedger.h"
#include "machine/AddressSpace.h"
#include "machine/Fatal.h"
#include "nt/BugCheck.h"
#include "nt/KernelRules.h"
#include "nt/MemoryManager.h"
#include "nt/RuleBugCheck.h"

namespace {

using machine::AddressSpace;
using machine::FrameNumber;
using machine::PhysicalMemory;
using namespace nt::detail;

constexpr ULONG kPagesTag = tagOf("MmPg");
constexpr ULONG kContiguousTag = tagOf("MmCt");

// BAD_POOL_CALLER parameter 1, as the pool uses them.
constexpr ULONG_PTR kFreedTwice = 0x07;
constexpr ULONG_PTR kNeverAllocated = 0x41;

// The lowest frame whose address is lowAddress or above, and the highest whose last byte is highAddress or below.
FrameNumber lowestFrame(PHYSICAL_ADDRESS lowAddress) {
  const auto low = static_cast<ULONG64>(std::max<LONGLONG>(lowAddress.QuadPart, 0));
  // Rounds up: with 4096-byte pages 0x1000 gives frame 1 and 0x1001 gives frame 2. An address past
  // the last frame is capped at kLastFrame + 1, above anything highestFrame returns, so the range
  // comes out empty.
  return static_cast<FrameNumber>(std::min<ULONG64>((low + PAGE_SIZE - 1) / PAGE_SIZE, PhysicalMemory::kLastFrame + 1));
}

FrameNumber highestFrame(PHYSICAL_ADDRESS highAddress) {
  // Below this the division further down gives 0, and subtracting 1 would wrap to a huge number
  // that the cap turns into the whole of memory.
  if (highAddress.QuadPart < static_cast<LONGLONG>(PAGE_SIZE - 1)) {
    return 0;
  }
  const auto high = static_cast<ULONG64>(highAddress.QuadPart);
  // The frame must end at or below the address: 0x2FFF gives frame 2, but 0x2FFE gives frame 1,
  // because the last byte of frame 2 is out of reach.
  return static_cast<FrameNumber>(std::min<ULONG64>((high + 1) / PAGE_SIZE - 1, PhysicalMemory::kLastFrame));
}

// Rounds up to whole pages: 0 bytes need 0 pages, 4096 need 1 and 4097 need 2.
SIZE_T pagesFor(SIZE_T bytes) {
  return (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
}

// Bug check unless each frame has exactly the references its owner holds: nothing else maps or locks it.
void requireOnlyOwner(std::span<const FrameNumber> frames, std::uint32_t ownerReferences, const char* service,
                      const void* caller, const void* memory) {
  for (FrameNumber frame : frames) {
    if (PhysicalMemory::instance().references(frame) != ownerReferences) {
      nt::bugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "freeing pages that are still mapped into a process or locked",
                   service, caller, reinterpret_cast<ULONG_PTR>(memory), frame);
    }
  }
}

PVOID allocateContiguous(SIZE_T bytes, PHYSICAL_ADDRESS lowest, PHYSICAL_ADDRESS highest, const char* service,
                         const void* caller) {
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  // A request for zero bytes is refused before the ledger is asked, so it does not use up an
  // injected failure.
  if (bytes == 0 || !PoolLedger::instance().admitAllocation()) {
    return nullptr;
  }
  PhysicalMemory& memory = PhysicalMemory::instance();
  std::vector<FrameNumber> frames = memory.allocate(pagesFor(bytes), lowestFrame(lowest), highestFrame(highest), true);
  if (frames.empty()) {
    return nullptr;
  }
  void* base = AddressSpace::system().mapView(frames, AddressSpace::Protection::readWrite);
  if (base == nullptr) {
    // No view exists yet, so the reference from the allocation is the one to give back.
    memory.release(frames);
    return nullptr;
  }
  // Records the size asked for, not the rounded one; freeContiguous works out the same page count
  // from it with pagesFor.
  PoolLedger::instance().add(
      base, PoolBlock{NonPagedPool, bytes, kContiguousTag, nt::attributeCall(caller), PoolSource::contiguousMemory, 0});
  return base;
}

void freeContiguous(PVOID base, const char* service, const void* caller) {
  nt::requireIrqlAtMost(APC_LEVEL, service, caller);
  PoolBlock record{};
  // The two failing cases have no break and rely on bugCheck not returning.
  switch (PoolLedger::instance().take(base, &record)) {
    case PoolLedger::Lookup::found:
      break;
    case PoolLedger::Lookup::freedBefore:
      nt::bugCheck(BAD_POOL_CALLER, "contiguous memory freed twice", service, caller, kFreedTwice,
                   reinterpret_cast<ULONG_PTR>(base));
    case PoolLedger::Lookup::unknown:
      nt::bugCheck(BAD_POOL_CALLER, "freeing memory that MmAllocateContiguousMemory did not allocate", service, caller,
                   kNeverAllocated, reinterpret_cast<ULONG_PTR>(base));
  }
  // The ledger also holds pool blocks and MDL pages, so a known address can still be of the wrong
  // kind.
  if (record.source != PoolSource::contiguousMemory) {
    nt::bugCheck(BAD_POOL_CALLER, std::string("freeing ") + poolSourceText(record) + " as contiguous memory", service,
                 caller, kNeverAllocated, reinterpret_cast<ULONG_PTR>(base));
  }
  // The frame numbers are stored nowhere else, so they are read back from the mapping, which must
  // happen before unmapView removes it.
  std::vector<FrameNumber> frames(pagesFor(record.bytes));
  AddressSpace::system().translate(base, record.bytes, frames.data());
  // Two references are expected, one from the allocation and one from the system view. unmapView
  // and release then give them up in that order.
  requireOnlyOwner(frames, 2, service, caller, base);
  AddressSpace::system().unmapView(base);
  PhysicalMemory::instance().release(frames);
}

}  // namespace

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress, PHYSICAL_ADDRESS,
                           SIZE_T totalBytes) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmAllocatePagesForMdl";
  nt::requireIrqlAtMost(APC_LEVEL, service, caller);
  // An MDL can describe at most kMaxMdlPages, so a larger request is cut down instead of refused.
  const SIZE_T pages = std::min(pagesFor(totalBytes), kMaxMdlPages);
  std::vector<FrameNumber> frames =
      PhysicalMemory::instance().allocateUpTo(pages, lowestFrame(lowAddress), highestFrame(highAddress));
  // Fewer frames than asked for still count as success; the caller learns the real amount from
  // ByteCount.
  if (frames.empty()) {
    return nullptr;
  }
  PMDL mdl = allocateMdl(nullptr, frames.size() * PAGE_SIZE, service, caller);
  if (mdl == nullptr) {
    PhysicalMemory::instance().release(frames);
    return nullptr;
  }
  std::copy(frames.begin(), frames.end(), MmGetMdlPfnArray(mdl));
  // The MDL was sized in whole pages, and the count is now cut to the request: 5000 bytes on two
  // frames give 5000, but on one frame 4096.
  mdl->ByteCount = static_cast<ULONG>(std::min(totalBytes, frames.size() * PAGE_SIZE));
  setFlag(mdl, MDL_PAGES_ALLOCATED);
  // These pages have no virtual address, so the address of the frame array inside the MDL serves
  // as the ledger key. MmFreePagesFromMdl must look them up by the same one.
  PoolLedger::instance().add(MmGetMdlPfnArray(mdl), PoolBlock{NonPagedPool, frames.size() * PAGE_SIZE, kPagesTag,
                                                              nt::attributeCall(caller), PoolSource::mdlPages, 0});
  return mdl;
}

VOID MmFreePagesFromMdl(PMDL mdl) {
  const void* caller = __builtin_return_address(0);
  const char* service = "MmFreePagesFromMdl";
  nt::requireIrqlAtMost(DISPATCH_LEVEL, service, caller);
  // The flag is cleared at the end of a free, so freeing the same MDL twice stops here.
  if (mdl == nullptr || !hasFlag(mdl, MDL_PAGES_ALLOCATED)) {
    mdlViolation("freeing pages of an MDL that holds none from MmAllocatePagesForMdl", service, caller, mdl);
  }
  if (hasFlag(mdl, MDL_MAPPED_TO_SYSTEM_VA)) {
    mdlViolation("freeing pages that are still mapped into system space (MmUnmapLockedPages first)", service, caller,
                 mdl);
  }
  requireNoProcessView(mdl, service, caller);
  const std::span<PFN_NUMBER> pages = pageList(mdl);
  // One reference is expected, the allocation's own, because a system mapping and process views
  // have been ruled out above.
  requireOnlyOwner(pages, 1, service, caller, mdl);
  PoolBlock record{};
  PoolLedger::instance().take(MmGetMdlPfnArray(mdl), &record);
  PhysicalMemory::instance().release(pages);
  // pages is a view of the array inside the MDL, so it is zeroed after the release has read it.
  // The MDL itself stays allocated.
  std::fill(pages.begin(), pages.end(), PFN_NUMBER{0});
  clearFlag(mdl, MDL_PAGES_ALLOCATED);
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T numberOfBytes, PHYSICAL_ADDRESS lowestAcceptableAddress,
                                             PHYSICAL_ADDRESS highestAcceptableAddress,
                                             PHYSICAL_ADDRESS boundaryAddressMultiple, MEMORY_CACHING_TYPE) {
  const char* service = "MmAllocateContiguousMemorySpecifyCache";
  // Stops instead of ignoring the boundary, since the allocation below could return memory that
  // crosses it.
  if (boundaryAddressMultiple.QuadPart != 0) {
    machine::fatal(std::string(service) + ": a boundary address multiple is not supported");
  }
  return allocateContiguous(numberOfBytes, lowestAcceptableAddress, highestAcceptableAddress, service,
                            __builtin_return_address(0));
}

PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress) {
  return allocateContiguous(numberOfBytes, PHYSICAL_ADDRESS{}, highestAcceptableAddress, "MmAllocateContiguousMemory",
                            __builtin_return_address(0));
}

VOID MmFreeContiguousMemory(PVOID baseAddress) {
  freeContiguous(baseAddress, "MmFreeContiguousMemory", __builtin_return_address(0));
}

VOID MmFreeContiguousMemorySpecifyCache(PVOID baseAddress, SIZE_T, MEMORY_CACHING_TYPE) {
  freeContiguous(baseAddress, "MmFreeContiguousMemorySpecifyCache", __builtin_return_address(0));
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  FrameNumber frame = 0;
  // System space is tried first, then the current process. If neither maps the address, frame
  // stays 0 and the result is physical address 0.
  if (!AddressSpace::system().translate(baseAddress, 1, &frame)) {
    machine::Process::current().addressSpace().translate(baseAddress, 1, &frame);
  }
  PHYSICAL_ADDRESS address{};
  if (frame != 0) {
    // Frame 5 and a page offset of 0x123 give 0x5123.
    address.QuadPart = static_cast<LONGLONG>(static_cast<ULONG64>(frame) * PAGE_SIZE + BYTE_OFFSET(baseAddress));
  }
  return address;
}
