/*
 * Hands out events and data buffers from two fixed pools by moving pointers between free lists and
 * callers. The pools keep their size after construction, which keeps those pointers valid. A spin
 * lock guards the free lists, so calls may come from several threads and at DISPATCH_LEVEL.
 */
#include "DmusAllocator.h"

#include <cstring>

namespace ks {

DmusAllocator::DmusAllocator() : mEvents(kEvents), mBufferSpace(static_cast<std::size_t>(kBuffers) * kBufferBytes) {
  KeInitializeSpinLock(&mLock);
  // Room for the whole pool up front, so that giving an event back never allocates under the spin
  // lock.
  mFreeEvents.reserve(kEvents);
  for (DMUS_KERNEL_EVENT& event : mEvents) {
    mFreeEvents.push_back(&event);
  }
  mFreeBuffers.reserve(kBuffers);
  for (ULONG i = 0; i < kBuffers; ++i) {
    // Buffer i starts at i * kBufferBytes: buffer 2 at offset 8192.
    mFreeBuffers.push_back(mBufferSpace.data() + static_cast<std::size_t>(i) * kBufferBytes);
  }
}

HRESULT DmusAllocator::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMXF) || IsEqualGUID(riid, IID_IAllocatorMXF)) {
    *object = static_cast<IAllocatorMXF*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS DmusAllocator::GetMessage(PDMUS_KERNEL_EVENT* event) {
  if (event == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  *event = nullptr;
  if (!mFreeEvents.empty()) {
    *event = mFreeEvents.back();
    mFreeEvents.pop_back();
  }
  KeReleaseSpinLock(&mLock, irql);
  if (*event != nullptr) {
    // Done after the lock, as the event now belongs to this caller alone.
    std::memset(*event, 0, sizeof(DMUS_KERNEL_EVENT));
    (*event)->cbStruct = sizeof(DMUS_KERNEL_EVENT);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DmusAllocator::PutMessage(PDMUS_KERNEL_EVENT event) {
  // The chain and every package inside it, without recursion: a package's content joins the walk.
  std::size_t taken = 0;
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  while (event != nullptr) {
    PDMUS_KERNEL_EVENT next = event->pNextEvt;
    if ((event->usFlags & DMUS_KEF_PACKAGE_EVENT) != 0 && event->uData.pPackageEvt != nullptr) {
      PDMUS_KERNEL_EVENT last = event->uData.pPackageEvt;
      while (last->pNextEvt != nullptr) {
        last = last->pNextEvt;
      }
      // Splices the content in ahead of the rest. For package A holding P1 and P2, followed by B,
      // P2 is linked to B and the walk goes A, P1, P2, B. Nested packages unfold the same way when
      // reached.
      last->pNextEvt = next;
      next = event->uData.pPackageEvt;
    } else if ((event->usFlags & DMUS_KEF_PACKAGE_EVENT) == 0 && event->cbEvent > sizeof(event->uData.abData) &&
               ownsBuffer(event->uData.pbData)) {
      // Shorter events carry their bytes in the union itself, where reading a pointer would be
      // meaningless. Data from outside the pool is left to its owner.
      mFreeBuffers.push_back(event->uData.pbData);
    }
    event->pNextEvt = nullptr;
    event->uData.pbData = nullptr;
    mFreeEvents.push_back(event);
    ++taken;
    event = next;
  }
  KeReleaseSpinLock(&mLock, irql);
  // Only a null event takes nothing back.
  return taken > 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS DmusAllocator::GetBuffer(PBYTE* buffer) {
  if (buffer == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  *buffer = nullptr;
  if (!mFreeBuffers.empty()) {
    *buffer = mFreeBuffers.back();
    mFreeBuffers.pop_back();
  }
  KeReleaseSpinLock(&mLock, irql);
  // Unlike GetMessage, an empty pool is reported as a failure here.
  return *buffer != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS DmusAllocator::PutBuffer(PBYTE buffer) {
  if (!ownsBuffer(buffer)) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  mFreeBuffers.push_back(buffer);
  KeReleaseSpinLock(&mLock, irql);
  return STATUS_SUCCESS;
}

ULONG DmusAllocator::outstandingEvents() {
  KIRQL irql;
  KeAcquireSpinLock(&mLock, &irql);
  // Events inside packages and chains count one by one.
  const ULONG outstanding = kEvents - static_cast<ULONG>(mFreeEvents.size());
  KeReleaseSpinLock(&mLock, irql);
  return outstanding;
}

bool DmusAllocator::ownsBuffer(PBYTE buffer) const {
  const BYTE* first = mBufferSpace.data();
  if (buffer < first || buffer >= first + mBufferSpace.size()) {
    return false;
  }
  // Accepts only the start of a buffer: offset 8192 passes, 8200 does not.
  return static_cast<std::size_t>(buffer - first) % kBufferBytes == 0;
}

}  // namespace ks
