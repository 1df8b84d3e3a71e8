/*
 * Wraps a reusable IRP and one buffer that holds the URB followed by the transfer data. A request
 * is claimed with use, readied by prepareRead or prepareWrite, and given back with unuse. mState
 * combines a claimed and a marked bit, changed by compare-exchange, so that a request marked for
 * deletion while claimed is destroyed only when it is given back.
 */
#include "engine/PipeRB.h"

#include <algorithm>
#include <cstring>

#include "nt/IrpCancel.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "platform/Interlocked.h"
#include "usb/UrbBuild.h"
#include "usb/UsbIoctl.h"
#include "vncore/Memory.h"
#include "vncore/Threads.h"

namespace {

constexpr ULONG kCancelRetryMs = 10;
constexpr ULONG kReadFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
constexpr ULONG kWriteFlags = 0;

}  // namespace

PipeRB::PipeRB(void* owner, USHORT dataSize, CCHAR stackSize)
    : mpOwner(owner),
      mpData(nullptr),
      mState(0),
      mTag(0),
      mBufferSize(0),
      mpIrp(IoAllocateIrp(stackSize, FALSE)),
      mpBuffer(nullptr),
      mDataSize(dataSize) {
  mpBuffer = static_cast<UCHAR*>(Core::alloc(kUrbBytes + dataSize));
  if (mpBuffer != nullptr) {
    std::memset(mpBuffer, 0, kUrbBytes);
    mBufferSize = kUrbBytes + dataSize;
    mpData = mpBuffer + kUrbBytes;
  }
}

PipeRB::~PipeRB() {
  if (mpIrp != nullptr) {
    IoFreeIrp(mpIrp);
  }
  Core::free(mpBuffer);
  mBufferSize = 0;
}

bool PipeRB::use(ULONG tag) {
  // Succeeds only from state 0, so a request that is claimed or marked for deletion is refused.
  if (InterlockedCompareExchange(&mState, kClaimed, 0) != 0) {
    return false;
  }
  mTag = tag;
  return true;
}

void PipeRB::unuse() {
  LONG seen = __atomic_load_n(&mState, __ATOMIC_SEQ_CST);
  while ((seen & kClaimed) != 0) {
    const LONG next = seen & ~kClaimed;
    const LONG before = InterlockedCompareExchange(&mState, next, seen);
    if (before == seen) {
      // The mark was set while the request was claimed, so the last step falls to this call; the
      // object must not be touched afterwards.
      if (next == kMarked) {
        destroyAndDelete(1);
      }
      return;
    }
    seen = before;
  }
}

bool PipeRB::isClaimed() const {
  return (__atomic_load_n(&mState, __ATOMIC_SEQ_CST) & kClaimed) != 0;
}

void PipeRB::deleteWhenIdle(UCHAR flag) {
  LONG seen = __atomic_load_n(&mState, __ATOMIC_SEQ_CST);
  for (;;) {
    const LONG next = flag != 0 ? (seen | kMarked) : (seen & ~kMarked);
    const LONG before = InterlockedCompareExchange(&mState, next, seen);
    if (before == seen) {
      // Destroys at once only if the request is unclaimed and this call set the mark; a repeated
      // call does not destroy it twice. A flag of 0 withdraws the mark.
      if (next == kMarked && seen != kMarked) {
        destroyAndDelete(1);
      }
      return;
    }
    seen = before;
  }
}

_URB_BULK_OR_INTERRUPT_TRANSFER& PipeRB::transfer() const {
  return reinterpret_cast<PURB>(mpBuffer)->UrbBulkOrInterruptTransfer;
}

PIRP PipeRB::prepare(ULONG length, HANDLE pipeHandle, ULONG flags) {
  if (mpIrp == nullptr || mpData == nullptr || mpBuffer == nullptr) {
    return nullptr;
  }
  auto* urb = reinterpret_cast<PURB>(mpBuffer);
  std::memset(mpBuffer, 0, kUrbBytes);
  UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                         static_cast<USBD_PIPE_HANDLE>(pipeHandle), mpData, nullptr, length, flags,
                                         nullptr);
  // The IRP is reset before its next stack location is filled, and must not be pending at this
  // point.
  IoReuseIrp(mpIrp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mpIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  return mpIrp;
}

PIRP PipeRB::prepareRead(ULONG length, HANDLE pipeHandle) {
  // With a data size of 512, a read of 1000 bytes is cut to 512, whereas prepareWrite refuses that
  // length and returns null.
  return prepare(std::min<ULONG>(mDataSize, length), pipeHandle, kReadFlags);
}

PIRP PipeRB::prepareWrite(ULONG length, HANDLE pipeHandle) {
  if (length > mDataSize) {
    return nullptr;
  }
  return prepare(length, pipeHandle, kWriteFlags);
}

void PipeRB::cancel() {
  if (!isClaimed() || mpIrp == nullptr || mpBuffer == nullptr) {
    return;
  }
  // IoCancelIrp returns FALSE when the IRP has no cancel routine set at that moment. The pause
  // follows only at PASSIVE_LEVEL, since a thread may not sleep at raised IRQL.
  if (!IoCancelIrp(mpIrp) && KeGetCurrentIrql() == PASSIVE_LEVEL) {
    threadSleep(kCancelRetryMs);
  }
}
