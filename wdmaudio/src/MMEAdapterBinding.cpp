// The adapter's side of the audio child: the internal requests through the one reusable IRP, the entries tarvusb
// calls, and the per-period exchange.
#include <algorithm>
#include <cstring>

#include "engine/ClientStreamSM.h"
#include "nt/DbgPrint.h"
#include "nt/Irql.h"
#include "nt/KeEvent.h"
#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEAdapter.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"

namespace {

// Keeps the finished request out of the I/O manager's hands, since the adapter sends the same IRP
// again.
NTSTATUS onRequestDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

MMEAdapter* adapterOf(void* context) {
  return static_cast<MMEAdapter*>(context);
}

}  // namespace

// Sends one control code to the child with mRecord as its buffer; true only for STATUS_SUCCESS.
// There is a single IRP, so mCallGuard admits one call at a time: a nested or concurrent one fails
// at once instead of waiting.
bool MMEAdapter::callUSBDriver(std::uint32_t code) {
  if (InterlockedIncrement(&mCallGuard) != 1) {
    Core::debugPrint("ERROR %s double call\n", "MMEAdapter::callUSBDriver");
    InterlockedDecrement(&mCallGuard);
    return false;
  }
  bool sent = false;
  if (mIrp != nullptr && mPdo != nullptr) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // Reuse resets the whole request, so the buffer, completion routine and stack location have to
    // be filled in again for each call.
    IoReuseIrp(mIrp, STATUS_SUCCESS);
    mIrp->IoStatus.Information = 0;
    mIrp->UserBuffer = &mRecord;
    mIrp->Cancel = FALSE;
    IoSetCompletionRoutine(mIrp, onRequestDone, &done, TRUE, TRUE, TRUE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    NTSTATUS status = IoCallDriver(mPdo, mIrp);
    if (status == STATUS_PENDING && KeGetCurrentIrql() == PASSIVE_LEVEL) {
      // The completion routine signals an event on this stack; the final status is in the IRP only
      // once it has run.
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
      status = mIrp->IoStatus.Status;
    }
    sent = status == STATUS_SUCCESS;
  }
  // The request that the child retired while it was in use goes now.
  if (InterlockedExchange(&mRetireIrp, 0) != 0 && mIrp != nullptr) {
    IoFreeIrp(mIrp);
    mIrp = nullptr;
  }
  InterlockedDecrement(&mCallGuard);
  return sent;
}

void MMEAdapter::irpControlFnc(void* context, std::uint32_t what, MMEClientRecord* record) {
  if (context != nullptr) {
    adapterOf(context)->irpControl(what, record);
  }
}

void MMEAdapter::irpControl(std::uint32_t what, MMEClientRecord*) {
  switch (what) {
    case kMMEAttached:
      // The release store pairs with the acquire load in isAttached, which opens the gate for the
      // exchange entries.
      __atomic_store_n(&mRecord.mAttached, std::uintptr_t{1}, __ATOMIC_RELEASE);
      // Makes the next exchange look at both blocks afresh, even when their addresses have not
      // changed.
      InterlockedExchange(&mRebindRings, 1);
      break;
    case kMMEDetached:
      __atomic_store_n(&mRecord.mAttached, std::uintptr_t{0}, __ATOMIC_RELEASE);
      break;
    case kMMEPowerOffOrRemoval:
      // The request is freed here only when no call uses it; else the call frees it as it leaves.
      if (InterlockedCompareExchange(&mCallGuard, 1, 0) == 0) {
        // Moving the guard from 0 to 1 holds off callUSBDriver while the request is freed; later
        // calls find mIrp null and return false.
        if (mIrp != nullptr) {
          IoFreeIrp(mIrp);
          mIrp = nullptr;
        }
        InterlockedDecrement(&mCallGuard);
      } else {
        InterlockedExchange(&mRetireIrp, 1);
      }
      break;
    default:
      break;
  }
}

bool MMEAdapter::isAttached() const {
  // Only the low byte of the word counts as the flag.
  return (__atomic_load_n(&mRecord.mAttached, __ATOMIC_ACQUIRE) & 0xFF) != 0;
}

std::uint32_t MMEAdapter::USBDriverStcCallbackFnc(void* context, std::uint32_t what, std::uint32_t value) {
  return context != nullptr ? adapterOf(context)->USBDriverStcCallback(what, value) : 0;
}

// Request 2 asks whether the adapter is attached and gets 1 or 0; request 4 announces a possible
// rate change. The answer to anything but 2 is 0.
std::uint32_t MMEAdapter::USBDriverStcCallback(std::uint32_t what, std::uint32_t value) {
  DbgPrint("MMEAdapter::USBDriverStcCallback what:%d value:%d\n", static_cast<int>(what), static_cast<int>(value));
  if (what == 2) {
    return isAttached() ? 1 : 0;
  }
  if (what == 4) {
    onDeviceRateChanged();
  }
  return 0;
}

bool MMEAdapter::enterCall() {
  // Counted before mClosing is read, while the destructor sets mClosing before it reads the count.
  // So either this call sees the closing flag and backs out, or the destructor sees the call and
  // waits for it. Swapping the two steps would let a call slip into an adapter being destroyed.
  InterlockedIncrement(&mCallsInFlight);
  if (mClosing != 0) {
    InterlockedDecrement(&mCallsInFlight);
    return false;
  }
  return true;
}

// Once the count drops the destructor may go on, so the caller must not touch the adapter
// afterwards.
void MMEAdapter::leaveCall() {
  InterlockedDecrement(&mCallsInFlight);
}

// Entry for the periodic exchange. A period is dropped when the adapter is detached, closing or
// busy with a state change; an enterCall that succeeded is matched by leaveCall whether or not the
// lock was free.
void MMEAdapter::checkExchangeDataFnc(void* context, MMEClientRecord* record) {
  if (context == nullptr || record == nullptr || record->mpRenderBlock == nullptr) {
    return;
  }
  // The adapter's own attached byte, which the request-control entry sets and clears.
  MMEAdapter* adapter = adapterOf(context);
  if (!adapter->isAttached() || !adapter->enterCall()) {
    return;
  }
  if (adapter->mReqSync.tryLock()) {
    adapter->checkExchangeData(record);
    adapter->mReqSync.unlock();
  } else {
    DbgPrint("MMEAdapter::checkExchangeDataFnc pAdapter->mReqSync.tryLock() failed\n");
  }
  adapter->leaveCall();
}

// Attaches the ring views to the blocks the record names now. The result speaks for the render
// ring alone: without an input ring the exchange goes on, but finds no frames available.
bool MMEAdapter::bindRings(MMEClientRecord& record) {
  if (InterlockedExchange(&mRebindRings, 0) != 0) {
    // Forgetting the addresses seen makes the comparisons below treat both blocks as new.
    mpInputBlockSeen = nullptr;
    mpRenderBlockSeen = nullptr;
  }
  // A ring whose geometry did not validate (a client may rewrite it at any time) is tried again each period.
  if (record.mpDriverBlock != mpInputBlockSeen || !mInputRing.isAttached()) {
    mpInputBlockSeen = record.mpDriverBlock;
    auto* shared = static_cast<VlDriverSharedPart*>(record.mpDriverBlock);
    // Only a block that carries the interface word holds the ring after it.
    if (shared == nullptr || __atomic_load_n(&shared->mInterfaceVersion, __ATOMIC_ACQUIRE) != kMMEInterfaceVersion ||
        Core::failed(mInputRing.attach(&shared->mInputRing))) {
      mInputRing.detach();
    }
  }
  if (record.mpRenderBlock != mpRenderBlockSeen) {
    // checkExchangeData has already turned away a null render block, so the ring's address can be
    // taken here.
    mpRenderBlockSeen = record.mpRenderBlock;
    auto* render = static_cast<ClientStreamSM*>(record.mpRenderBlock);
    if (Core::failed(mRenderRing.attach(&render->mRing))) {
      mRenderRing.detach();
    }
  }
  return mRenderRing.isAttached();
}

// Captured input paces both directions: the frames written since the render block's read cursor
// are moved in whole blocks, and each block read is matched by one rendered. With less than a
// block waiting, neither direction moves.
void MMEAdapter::checkExchangeData(MMEClientRecord* record) {
  if (record == nullptr || record->mpRenderBlock == nullptr || mpCaptureEmulator == nullptr ||
      mpRenderEmulator == nullptr) {
    return;
  }
  auto* render = static_cast<ClientStreamSM*>(record->mpRenderBlock);
  // A cursor of -1 means that the reading side has not attached yet; it must not be taken for a
  // position.
  const std::int32_t cursor = __atomic_load_n(&render->mReadCursor, __ATOMIC_ACQUIRE);
  if (cursor == -1) {
    DbgPrint("MMEAdapter::checkExchangeData not attached yet\n");
    return;
  }
  if (!bindRings(*record)) {
    return;
  }
  const AudioSMView* input = mInputRing.isAttached() ? &mInputRing : nullptr;
  auto available =
      input != nullptr ? static_cast<std::int32_t>(input->framesSince(static_cast<std::uint32_t>(cursor))) : 0;
  // A distance greater than the ring means that unread frames were overwritten. They are skipped
  // and this period moves nothing, so reading resumes from the new position.
  if (input != nullptr && available > static_cast<std::int32_t>(input->geometry().mRingFrames)) {
    skipOverwrittenInput(*render, static_cast<std::uint32_t>(available));
    available = 0;
  }
  const auto block = static_cast<std::int32_t>(mBlockSize);
  // The round limit bounds the work done in one callback. With 700 frames waiting and blocks of
  // 256, two rounds take 512 and the remaining 188 are less than a block, which ends the loop.
  for (std::uint32_t rounds = kRoundsPerPeriod; available >= block && rounds > 0; --rounds) {
    // Both results are fetched before they are tested, so a captured block never keeps the render
    // side from running, and the port is notified at most once a round.
    const bool captured = mpCaptureEmulator->exchangeInput(input, *render, mBlockSize);
    const bool rendered = mpRenderEmulator->exchangeOutput(mRenderRing, mBlockSize, mRenderOffset);
    if (mpWave != nullptr && (captured || rendered)) {
      mpWave->notifyPort();
    }
    available -= block;
  }
}

void MMEAdapter::skipOverwrittenInput(ClientStreamSM& renderBlock, std::uint32_t frames) {
  DbgPrint("MMEAdapter::checkExchangeData input overrun: %u frames skipped\n", frames);
  auto cursor = static_cast<std::uint32_t>(__atomic_load_n(&renderBlock.mReadCursor, __ATOMIC_ACQUIRE));
  // The cursor moves by the whole distance, which leaves nothing waiting.
  __atomic_store_n(&renderBlock.mReadCursor, static_cast<std::int32_t>(AudioSM::advanceReadPosition(cursor, frames)),
                   __ATOMIC_RELEASE);
  // The render ring moves on by as many frames, so that it stays as far ahead of tarvusb's read as before; the
  // frames tarvusb reads before the next block lands are silence, not what the ring held one round ago.
  const std::uint32_t silent = std::min(frames, mRenderOffset);
  // With 5000 frames skipped and an offset of 2000, the position jumps 3000 and 2000 frames of
  // silence follow. When the skip is no longer than the offset there is no jump, only silence.
  mRenderRing.setWritePosition(mRenderRing.getWritePosition() + frames - silent);
  mRenderRing.writeSilence(silent, mRenderOffset);
}

void MMEAdapter::onVirtualCableIOFunction(void* context, std::int32_t** channels, std::uint32_t frames,
                                          std::uint32_t channelCount) {
  if (context == nullptr) {
    return;
  }
  MMEAdapter* adapter = adapterOf(context);
  if (!adapter->isAttached() || !adapter->enterCall()) {
    return;
  }
  // Shares the lock with the periodic exchange, so the two never work on the emulators at the same
  // time; a call that finds it held is dropped.
  if (adapter->mReqSync.tryLock()) {
    adapter->exchangeVirtualCable(channels, frames, channelCount);
    adapter->mReqSync.unlock();
  } else {
    DbgPrint("MMEAdapter::onVirtualCableIOFunction pAdapter->mReqSync.tryLock() failed\n");
  }
  adapter->leaveCall();
}

// Passes the same channel buffers first to the capture emulator and then to the render one.
// Nothing happens until start has created both.
void MMEAdapter::exchangeVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount) {
  if (mpCaptureEmulator == nullptr || mpRenderEmulator == nullptr) {
    return;
  }
  const bool captured = mpCaptureEmulator->onInputVirtualCable(channels, frames, channelCount);
  const bool rendered = mpRenderEmulator->onOutputVirtualCable(channels, frames, channelCount);
  if (mpWave != nullptr && (captured || rendered)) {
    mpWave->notifyPort();
  }
}
