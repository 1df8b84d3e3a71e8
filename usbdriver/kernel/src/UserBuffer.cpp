/*
 * Makes a client buffer, or a nonpaged system block, available at a kernel address for as long as
 * users hold it. mState packs a closing flag with a count of holds: mapping sets the buffer's own
 * hold, and acquire and release add and drop users. unlock trades the own hold for the flag, waits
 * on mIdle until the users are gone and then frees the MDL. The state changes without a lock: each
 * loop starts from a guess and retries its compare-exchange with the value it found.
 */
#include "kernel/UserBuffer.h"

#include "kernel/KeWaitForEvent.h"
#include "nt/MemoryManager.h"
#include "nt/Probe.h"
#include "platform/Interlocked.h"

namespace {

constexpr LONG kOwnHold = 1;
constexpr LONG kUnlockCallerId = 18;

void setStatus(NTSTATUS* status, NTSTATUS value) {
  if (status != nullptr) {
    *status = value;
  }
}

}  // namespace

UserBuffer::UserBuffer() {
  KeInitializeEvent(&mIdle, NotificationEvent, FALSE);
}

UserBuffer::~UserBuffer() {
  unlock();
}

PVOID UserBuffer::lockAndMap(PVOID clientAddress, ULONG length, ULONG alignment, NTSTATUS* status) {
  // mMdl doubles as the sign of a live mapping, so a second one is refused until unlock has
  // finished.
  if (clientAddress == nullptr || mMdl != nullptr) {
    setStatus(status, STATUS_INVALID_PARAMETER);
    return nullptr;
  }
  // The kernel reads the block through typed records: one off their alignment is refused.
  if (const NTSTATUS probe = ProbeForWrite(clientAddress, length, alignment); !NT_SUCCESS(probe)) {
    setStatus(status, probe);
    return nullptr;
  }
  PMDL mdl = IoAllocateMdl(clientAddress, length, FALSE, FALSE, nullptr);
  if (mdl == nullptr) {
    setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
    return nullptr;
  }
  const NTSTATUS probe = MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
  if (!NT_SUCCESS(probe)) {
    IoFreeMdl(mdl);
    setStatus(status, probe);
    return nullptr;
  }
  PVOID address = MmGetSystemAddressForMdlSafe(mdl, HighPagePriority);
  if (address == nullptr) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
    return nullptr;
  }
  // A notification event stays set after an earlier unlock; left so, the next unlock would not
  // wait for its users.
  KeClearEvent(&mIdle);
  mMdl = mdl;
  mKernelAddress = address;
  // Comes last because acquire fails while the count is 0: no user can get in before the address
  // is set.
  InterlockedExchange(&mState, kOwnHold);
  setStatus(status, STATUS_SUCCESS);
  return address;
}

PVOID UserBuffer::mapNonPaged(PVOID systemAddress, ULONG length, NTSTATUS* status) {
  if (systemAddress == nullptr || mMdl != nullptr) {
    setStatus(status, STATUS_INVALID_PARAMETER);
    return nullptr;
  }
  PMDL mdl = IoAllocateMdl(systemAddress, length, FALSE, FALSE, nullptr);
  if (mdl == nullptr) {
    setStatus(status, STATUS_INSUFFICIENT_RESOURCES);
    return nullptr;
  }
  MmBuildMdlForNonPagedPool(mdl);
  KeClearEvent(&mIdle);
  mMdl = mdl;
  mKernelAddress = systemAddress;
  InterlockedExchange(&mState, kOwnHold);
  setStatus(status, STATUS_SUCCESS);
  return systemAddress;
}

PVOID UserBuffer::acquire() {
  LONG state = kOwnHold;
  for (;;) {
    const LONG count = state & kCountMask;
    // A full count is refused too, as one more would carry out of the count bits.
    if ((state & kClosing) != 0 || count == 0 || count == kCountMask) {
      return nullptr;
    }
    const LONG before = InterlockedCompareExchange(&mState, state + 1, state);
    if (before == state) {
      return mKernelAddress;
    }
    state = before;
  }
}

void UserBuffer::release() {
  LONG state = kOwnHold + 1;
  for (;;) {
    // Before closing the count includes the own hold, which only unlock drops.
    const LONG users = (state & kCountMask) - ((state & kClosing) != 0 ? 0 : kOwnHold);
    // A count of 3 before closing means 2 users, while during closing 2 means 2. A release with no
    // user inside changes nothing.
    if (users < 1) {
      return;
    }
    const LONG before = InterlockedCompareExchange(&mState, state - 1, state);
    if (before == state) {
      signalIdleIf(state - 1);
      return;
    }
    state = before;
  }
}

void UserBuffer::unlock() {
  if (mMdl == nullptr) {
    return;
  }
  beginClosing();
  KeWaitForEvent(&mIdle, -1, kUnlockCallerId);
  if (KeReadStateEvent(&mIdle) == 0) {
    // Refused above PASSIVE_LEVEL with users inside: the buffer stays closing until a later unlock.
    return;
  }
  mKernelAddress = nullptr;
  // mapNonPaged locked no pages, and MmBuildMdlForNonPagedPool set this flag in its MDL, so there
  // is nothing to unlock.
  if ((mMdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL) == 0) {
    MmUnlockPages(mMdl);
  }
  IoFreeMdl(mMdl);
  mMdl = nullptr;
  InterlockedExchange(&mState, 0);
}

void UserBuffer::beginClosing() {
  LONG state = kOwnHold;
  for (;;) {
    // An unlock repeated after a refused wait must not drop the own hold a second time.
    if ((state & kClosing) != 0) {
      return;
    }
    // The flag goes in and the own hold goes out in one exchange, so no acquire can slip between
    // them. A count of 3 becomes kClosing with 2.
    const LONG next = kClosing | ((state & kCountMask) - kOwnHold);
    const LONG before = InterlockedCompareExchange(&mState, next, state);
    if (before == state) {
      signalIdleIf(next);
      return;
    }
    state = before;
  }
}

void UserBuffer::signalIdleIf(LONG newState) {
  // Closing with no holds left: whichever exchange gets here, the last release or beginClosing
  // itself, wakes unlock.
  if (newState == kClosing) {
    KeSetEvent(&mIdle, 1, FALSE);
  }
}
