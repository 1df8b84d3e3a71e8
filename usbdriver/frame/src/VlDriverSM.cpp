/*
 * Manages one block of locked pages that is split in two: a shared part, mapped into client
 * processes for reading, and a private part that holds the VlDriverSM object itself. A client
 * takes a slot with fileCreate, gets its view from mapToUser and gives both back through
 * fileClose. Each slot taken holds a reference, and the block destroys itself when the count
 * reaches zero. A view that cannot be unmapped at close is kept in mLeftViews and removed later,
 * either when its process calls fileCreate again or at destruction.
 */
#include "frame/VlDriverSM.h"

#include <cstring>
#include <new>

#include "nt/MemoryManager.h"
#include "nt/ObjectManager.h"
#include "nt/ProcessAttach.h"
#include "nt/PsThread.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kBlockBytes = static_cast<ULONG>(VlDriverSM::kPrivateOffset + sizeof(VlDriverSM));
static_assert(VlDriverSM::kPrivateOffset % PAGE_SIZE == 0 && VlDriverSM::kPrivateOffset >= VlDriverSM::kSharedBytes,
              "the private part starts on a page of its own after the shared part");

constexpr std::uint32_t kInputChannels = 2;
constexpr std::uint32_t kInputSampleRate = 44100;

std::uint32_t currentProcessId() {
  return static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
}

PHYSICAL_ADDRESS physical(LONGLONG value) {
  PHYSICAL_ADDRESS address;
  address.QuadPart = value;
  return address;
}

// The list describes the pages, so it can be freed only after them; freeing the pages does not
// free the list.
void freePages(PMDL pages) {
  MmFreePagesFromMdl(pages);
  IoFreeMdl(pages);
}

}  // namespace

VlDriverSM::VlDriverSM(PMDL pages, VlDriverSharedPart* shared) : mpPages(pages), mpShared(shared) {}

VlDriverSM::~VlDriverSM() = default;

VlDriverSM* VlDriverSM::create() {
  PMDL pages = MmAllocatePagesForMdl(physical(0), physical(0xFFFFFFFF), physical(PAGE_SIZE), kBlockBytes);
  // MmAllocatePagesForMdl may deliver fewer pages than asked for, so a non-null result is not
  // enough.
  if (pages == nullptr || MmGetMdlByteCount(pages) < kBlockBytes) {
    if (pages != nullptr) {
      freePages(pages);
    }
    Core::debugPrint("VlDriverSM::create allocation failed\n");
    return nullptr;
  }
  auto* base =
      static_cast<BYTE*>(MmMapLockedPagesSpecifyCache(pages, KernelMode, MmCached, nullptr, FALSE, HighPagePriority));
  if (base == nullptr) {
    freePages(pages);
    Core::debugPrint("VlDriverSM::create allocation failed\n");
    return nullptr;
  }
  // Clearing must come before the placement new, which builds the object inside this same memory.
  std::memset(base, 0, kBlockBytes);
  auto* shared = reinterpret_cast<VlDriverSharedPart*>(base);
  auto* block = new (base + kPrivateOffset) VlDriverSM(pages, shared);
  shared->mInterfaceVersion = kDriverInterfaceVersion;
  (void)block->mInputRing.init(&shared->mInputRing, kInputChannels, 0, kInputSampleRate, 0,
                               AudioSMView::Positions::Private);
  return block;
}

void VlDriverSM::term(VlDriverSM* block) {
  if (block == nullptr) {
    Core::debugPrint("VlDriverSM::term() this is NULL\n");
    return;
  }
  block->dereference();
}

void VlDriverSM::reference() {
  InterlockedIncrement(&mReferences);
}

// The last release destroys the block, so a caller must not touch it after giving up its own
// reference.
void VlDriverSM::dereference() {
  if (InterlockedDecrement(&mReferences) == 0) {
    destroy();
  }
}

void VlDriverSM::destroy() {
  for (KeFile& file : mFiles) {
    file.closeClients();
  }
  // Views of the current process can be unmapped directly; the loop after this attaches to the
  // owner of each remaining one.
  unmapLeftViewsOfCurrentProcess();
  for (LeftView& left : mLeftViews) {
    if (left.mdl != nullptr) {
      unmapInItsProcess(left);
    }
  }
  // Both are copied out because the destructor ends the object and the unmapping removes the
  // memory it lives in.
  PMDL pages = mpPages;
  void* base = mpShared;
  this->~VlDriverSM();
  MmUnmapLockedPages(base, pages);
  freePages(pages);
}

// First removes views that this process left behind, then refuses if it already holds
// kSlotsPerProcess slots, then takes the first free slot. The status pointer may be null; the two
// refusals differ only in the status they store.
KeFile* VlDriverSM::fileCreate(NTSTATUS* status) {
  const std::uint32_t process = currentProcessId();
  unmapLeftViewsOfCurrentProcess();
  ULONG held = 0;
  for (const KeFile& file : mFiles) {
    if (file.mInUse != 0 && file.processId() == process) {
      ++held;
    }
  }
  if (held >= kSlotsPerProcess) {
    Core::debugPrint("VlDriverSM::fileCreate process %u holds %u slots\n", static_cast<unsigned>(process),
                     static_cast<unsigned>(held));
    if (status != nullptr) {
      *status = STATUS_TOO_MANY_OPENED_FILES;
    }
    return nullptr;
  }
  for (ULONG index = 0; index < kFileSlots; ++index) {
    KeFile& file = mFiles[index];
    KIRQL irql;
    KeAcquireSpinLock(&file.lock(), &irql);
    // Testing and taking happen under the lock of the slot, so two callers cannot both get it.
    const bool taken = file.mInUse == 0;
    if (taken) {
      file.clearLocked(process);
      file.mInUse = 1;
      file.mpBlock = this;
    }
    KeReleaseSpinLock(&file.lock(), irql);
    if (taken) {
      reference();
      Core::debugPrint("%s %d %p\n", "VlDriverSM::fileCreate", static_cast<int>(index), static_cast<void*>(&file));
      if (status != nullptr) {
        *status = STATUS_SUCCESS;
      }
      return &file;
    }
  }
  Core::debugPrint("VlDriverSM::fileCreate -no free entries\n");
  if (status != nullptr) {
    *status = STATUS_NO_MORE_FILES;
  }
  return nullptr;
}

void VlDriverSM::fileClose(KeFile* file) {
  Core::debugPrint("%s %p\n", "VlDriverSM::fileClose", static_cast<void*>(file));
  if (!isValidFile(file)) {
    Core::debugPrint("VlDriverSM::fileClose file not found\n");
    return;
  }
  Core::debugPrint("VlDriverSM::fileClose found file\n");
  // Has to happen before mInUse is cleared, because a freed slot can be taken and reset by another
  // caller at once.
  if (!file->unmapUserView()) {
    keepLeftView(*file);
  }
  KIRQL irql;
  KeAcquireSpinLock(&file->lock(), &irql);
  file->mInUse = 0;
  KeReleaseSpinLock(&file->lock(), irql);
  // Stays the last step: this may be the final reference, and then the block and this object are
  // gone.
  dereference();
}

// Compares addresses before reading anything, so a pointer that is not one of the slots is never
// followed.
bool VlDriverSM::isValidFile(const KeFile* file) const {
  for (const KeFile& slot : mFiles) {
    if (&slot == file) {
      return slot.mInUse != 0;
    }
  }
  return false;
}

// A null mdl marks a free entry; the functions that remove a view reset the entry to make it free
// again.
void VlDriverSM::keepLeftView(KeFile& file) {
  for (LeftView& left : mLeftViews) {
    if (left.mdl == nullptr) {
      file.releaseUserView(left.mdl, left.address, left.processId);
      return;
    }
  }
}

// A user address means something only in its own process, so the thread attaches to that process
// for the unmapping. The lookup takes a reference on the process, which is dropped afterwards. The
// list is freed in both cases.
void VlDriverSM::unmapInItsProcess(LeftView& left) {
  PEPROCESS process = nullptr;
  const HANDLE id = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(left.processId));
  if (NT_SUCCESS(PsLookupProcessByProcessId(id, &process))) {
    KAPC_STATE state;
    KeStackAttachProcess(process, &state);
    MmUnmapLockedPages(left.address, left.mdl);
    KeUnstackDetachProcess(&state);
    ObDereferenceObject(process);
  } else {
    // Its process has ended and the system removed the view with it.
    Core::debugPrint("VlDriverSM::term view of process %u was left\n", static_cast<unsigned>(left.processId));
  }
  IoFreeMdl(left.mdl);
  left = {};
}

void VlDriverSM::unmapLeftViewsOfCurrentProcess() {
  const std::uint32_t process = currentProcessId();
  for (LeftView& left : mLeftViews) {
    if (left.mdl != nullptr && left.processId == process) {
      MmUnmapLockedPages(left.address, left.mdl);
      IoFreeMdl(left.mdl);
      left = {};
    }
  }
}

NTSTATUS VlDriverSM::mapToUser(VlDriverSM* block, KeFile* file, VnIOCTL* record) {
  if (block == nullptr) {
    return STATUS_NO_SUCH_DEVICE;
  }
  if (!block->isValidFile(file)) {
    return STATUS_NO_SUCH_FILE;
  }
  if (record == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  record->mResultLow = 0;
  record->mResultHigh = 0;
  if (record->mParam1 != VnIOCTL::kMemoryTypeShared) {
    Core::debugPrint("VlDriverSM::mapToUser - unknown memory type %d\n", static_cast<int>(record->mParam1));
    return STATUS_INVALID_PARAMETER;
  }
  // The client states the size it expects, and a different one means that its layout of the shared
  // part does not match.
  if (record->mParam2 != kSharedBytes) {
    Core::debugPrint("VlDriverSM::mapToUser size mismatch pBuffer->mParam2:%d cSize:%d\n",
                     static_cast<int>(record->mParam2), static_cast<int>(kSharedBytes));
    return STATUS_INVALID_PARAMETER;
  }
  PVOID address = file->userViewAddress();
  // A repeated call for the same file returns the address of the existing view instead of mapping
  // a second one.
  if (file->hasUserView()) {
    Core::debugPrint("VlDriverSM::mapToUser - already mapped\n");
  } else {
    PMDL mdl = IoAllocateMdl(block->mpShared, kSharedBytes, FALSE, FALSE, nullptr);
    if (mdl == nullptr) {
      Core::debugPrint("VlDriverSM::mapToUser IoAllocateMdl failed\n");
    } else {
      MmBuildMdlForNonPagedPool(mdl);
      // Clients only read the shared part; a writable view would let one rewrite what all the others read.
      address =
          MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, HighPagePriority | MdlMappingNoWrite);
      if (address == nullptr) {
        Core::debugPrint("...MmMapLockedPagesSpecifyCache exception\n");
        IoFreeMdl(mdl);
      } else {
        file->setUserView(mdl, address);
      }
    }
    Core::debugPrint("VlDriverSM::mapToUser\n");
  }
  // The address travels in two 32-bit halves: 0x00007FF612340000 gives mResultLow 0x12340000 and
  // mResultHigh 0x00007FF6.
  const auto value = static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<LONG_PTR>(address)));
  record->mResultLow = static_cast<std::uint32_t>(value);
  record->mResultHigh = static_cast<std::uint32_t>(value >> 32);
  return STATUS_SUCCESS;
}

// Holds one slot lock at a time. fileClose clears mInUse under the same lock, so a slot is not
// notified once it has been given up.
void VlDriverSM::notifyAll(std::uint32_t code, std::uint32_t value) {
  for (KeFile& file : mFiles) {
    KIRQL irql;
    KeAcquireSpinLock(&file.lock(), &irql);
    if (file.mInUse != 0) {
      file.notifyLocked(code, value);
    }
    KeReleaseSpinLock(&file.lock(), irql);
  }
}
