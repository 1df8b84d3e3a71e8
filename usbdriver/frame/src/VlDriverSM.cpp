#include "frame/VlDriverSM.h"

#include <cstring>
#include <new>

#include "nt/MemoryManager.h"
#include "nt/Pool.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kPoolTag = 0x4d53644c;  // "LdSM"

PHYSICAL_ADDRESS physical(LONGLONG address) {
  PHYSICAL_ADDRESS value;
  value.QuadPart = address;
  return value;
}

void freePages(PMDL pages) {
  MmFreePagesFromMdl(pages);
  IoFreeMdl(pages);
}

}  // namespace

VlDriverSM* VlDriverSM::create() {
  PMDL pages = MmAllocatePagesForMdl(physical(0), physical(0xFFFFFFFF), physical(4096), sizeof(VlDriverSharedPart));
  if (pages != nullptr && MmGetMdlByteCount(pages) < sizeof(VlDriverSharedPart)) {
    freePages(pages);
    pages = nullptr;
  }
  void* shared = pages == nullptr
                     ? nullptr
                     : MmMapLockedPagesSpecifyCache(pages, KernelMode, MmCached, nullptr, FALSE, HighPagePriority);
  void* memory = shared == nullptr ? nullptr : ExAllocatePoolWithTag(NonPagedPool, sizeof(VlDriverSM), kPoolTag);
  if (memory == nullptr) {
    if (shared != nullptr) {
      MmUnmapLockedPages(shared, pages);
    }
    if (pages != nullptr) {
      freePages(pages);
    }
    Core::debugPrint("VlDriverSM::create allocation failed\n");
    return nullptr;
  }
  auto* block = new (memory) VlDriverSM;
  block->mpPages = pages;
  block->mpShared = static_cast<VlDriverSharedPart*>(shared);
  std::memset(shared, 0, sizeof(VlDriverSharedPart));
  block->mpShared->mInterfaceVersion = kInterfaceVersion;
  block->mpShared->mInput.init(2, 0, 44100, 0, &block->mInputGeometry);
  return block;
}

void VlDriverSM::term(VlDriverSM* block) {
  if (block == nullptr) {
    Core::debugPrint("VlDriverSM::term() this is NULL\n");
    return;
  }
  MmUnmapLockedPages(block->mpShared, block->mpPages);
  freePages(block->mpPages);
  block->~VlDriverSM();
  ExFreePoolWithTag(block, kPoolTag);
}
