// The bulk audio streams: the start of the mode, the submission of the transfers into the 8 slots of each
// direction, their completions and their cancellation at stop.
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "nt/IoControl.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "records/DeviceSettings.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kCancelPollMs = 1;

}  // namespace

// Every slot gets its owner, even in a direction without a pipe, because the completion routines
// reach the device through it. IRPs are allocated only for the pipes that exist.
void VLDevice::allocateBulkIrps(CCHAR stackSize) {
  for (ULONG i = 0; i < kBulkSlots; ++i) {
    mBulkInRBs[i].init(this);
    mBulkOutRBs[i].init(this);
    if (mPipes.pipe(StreamPipe::bulkIn) != nullptr) {
      mBulkInRBs[i].allocateIrp(stackSize, mPipes.pipe(StreamPipe::bulkIn));
    }
    if (mPipes.pipe(StreamPipe::bulkOut) != nullptr) {
      mBulkOutRBs[i].allocateIrp(stackSize, mPipes.pipe(StreamPipe::bulkOut));
    }
  }
}

void VLDevice::bulkAudioRun(ULONG) {
  setInterruptPipeFrequency();
  const DeviceIdentity device = identity();
  if ((mPipes.pipe(StreamPipe::bulkIn) == nullptr && mPipes.pipe(StreamPipe::bulkOut) == nullptr) || m_cKernelDevice == nullptr) {
    return;
  }
  calcBulkTiming();
  // Both codec choices share this flag, and the check after them comes before any IRP is allocated
  // or the stream is marked as started.
  bool ok = true;
  chooseDMAEncoder(ok);
  mDmaDecoder = chooseDMADecoder(m_cKernelDevice->deviceSettings().mChannels, device, mSelectedDMAInputChannels, ok,
                                 mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::interruptIn));
  if (!ok) {
    // Nothing is sent: the stream stays stopped, so that a later start is not refused as a running one.
    Core::debugPrint("VLDevice::bulkAudioRun no codec for the channel counts\n");
    return;
  }
  PDEVICE_OBJECT lower = m_cKernelDevice->lowerDeviceObject();
  if (lower != nullptr) {
    // The IRPs get one stack location more than the lower driver asks for.
    allocateBulkIrps(static_cast<CCHAR>(lower->StackSize + 1));
  }
  // A stored sequence of 0 holds back rtsProcessBulkOutMIDI until this run has a completion of its
  // own, so a position from an earlier stream is not used.
  mLastCompletedOutSequence.store(0);
  mLastCompletionFrame.store(0);
  mDmaEncoderCarry = 0;
  const ULONG rate = m_cKernelDevice->deviceSettings().mChannels.mSampleRate;
  // The MIDI placement converts milliseconds to blocks with this: 48000 Hz at 10 frames per block
  // makes 4800.
  mBulkOutBlocksPerSecond = rate / mRtsBulkOutFramesPerBlock;
  const KernelThreadBank::JobRoutines jobs = {bulkAudioInJob, bulkAudioOutJob, nullptr, initNextTransactionFeedbackJob,
                                              initNextTransactionKeepAliveJob};
  mThreadBank.setJobRoutines(jobs);
  // The flag has to be set before startBulkTransfers, since bulkAudioIn and bulkAudioOut refuse to
  // submit while streaming is not started. The job routines are in place before it, ready for the
  // first completion.
  setStreamingStarted(1, "VLDevice::bulkAudioRun");
  // All buffers are prepared before the first transfer goes out.
  for (ULONG i = 0; i < kBulkSlots; ++i) {
    if (mPipes.pipe(StreamPipe::bulkIn) != nullptr) {
      mBulkInRBs[i].prepareInBuffer();
    }
    if (mPipes.pipe(StreamPipe::bulkOut) != nullptr) {
      mBulkOutRBs[i].prepareOutBuffer();
    }
  }
  startBulkTransfers();
}

void VLDevice::startBulkTransfers() {
  for (UsbEndpoint* pipe : {mPipes.pipe(StreamPipe::bulkIn), mPipes.pipe(StreamPipe::bulkOut)}) {
    if (pipe != nullptr && pipe->pipeHandle() != nullptr) {
      m_cKernelDevice->resetPipe(pipe);
    }
  }
  startKeepAlive();
  // Each call submits at most one transfer. After this first filling, every successful completion
  // counts one job that submits a replacement, which keeps the number in flight steady.
  for (ULONG i = 0; i < kBulkTransfersInFlight; ++i) {
    bulkAudioIn();
  }
  for (ULONG i = 0; i < kBulkTransfersInFlight; ++i) {
    bulkAudioOut();
  }
}

void VLDevice::bulkAudioIn() {
  UsbEndpoint* pipe = mPipes.pipe(StreamPipe::bulkIn);
  if (mStream.isSuspended() != 0 || mStream.isStreamingStarted() == 0 || pipe == nullptr || pipe->pipeHandle() == nullptr ||
      mStream.hasHardwareFailure() != 0) {
    Core::debugPrint(
        "VLDevice::bulkAudioIn() StreamingSuspended:%d bStreamingStarted:%d pipe:%p handle:%p "
        "DeviceHardwareFailure:%d\n",
        static_cast<int>(mStream.isSuspended()), static_cast<int>(mStream.isStreamingStarted()), static_cast<void*>(pipe),
        pipe != nullptr ? pipe->pipeHandle() : nullptr, static_cast<int>(mStream.hasHardwareFailure()));
    return;
  }
  // The first slot that accepts the sequence number is taken. The counter advances only then, so a
  // call that finds no free slot leaves no gap in the numbering.
  for (BulkAudioRB& slot : mBulkInRBs) {
    if (slot.useForInput(mBulkInSequence)) {
      ++mBulkInSequence;
      sendBulkTransfer(slot, false);
      return;
    }
  }
  Core::debugPrint("VLDevice::bulkAudioIn() no free-irp found\n");
}

void VLDevice::bulkAudioOut() {
  UsbEndpoint* pipe = mPipes.pipe(StreamPipe::bulkOut);
  if (mStream.isSuspended() != 0 || mStream.isStreamingStarted() == 0 || pipe == nullptr || pipe->pipeHandle() == nullptr ||
      mStream.hasHardwareFailure() != 0) {
    Core::debugPrint(
        "VLDevice::bulkAudioOut() StreamingSuspended:%d bStreamingStarted:%d pipe:%p handle:%p "
        "DeviceHardwareFailure:%d\n",
        static_cast<int>(mStream.isSuspended()), static_cast<int>(mStream.isStreamingStarted()), static_cast<void*>(pipe),
        pipe != nullptr ? pipe->pipeHandle() : nullptr, static_cast<int>(mStream.hasHardwareFailure()));
    return;
  }
  // Each block carries the ZV unit's control byte; the FIFO's bytes are taken one per block.
  UCHAR control = mZv.controlByte();
  for (BulkAudioRB& slot : mBulkOutRBs) {
    // The slot works on the local copy of the control byte, which is stored back only when a slot
    // was taken; a failed attempt leaves the unit's byte unchanged.
    if (slot.useForOutput(mBulkOutSequence, mZv.controlFifo(), control)) {
      mZv.setControlByte(control);
      // Consecutive numbers matter here: rtsProcessBulkOutMIDI finds the coming transfers by
      // counting up from the last completed one.
      ++mBulkOutSequence;
      sendBulkTransfer(slot, true);
      return;
    }
  }
  Core::debugPrint("VLDevice::bulkAudioOut() no free-irp found\n");
}

// The completion routine runs for every packet sent, also one the lower driver refuses, and releases the slot.
void VLDevice::sendBulkTransfer(BulkAudioRB& slot, bool output) {
  PDEVICE_OBJECT lower = m_cKernelDevice != nullptr ? m_cKernelDevice->lowerDeviceObject() : nullptr;
  PIRP irp = slot.irp();
  if (irp == nullptr || lower == nullptr) {
    // Nothing was sent, so no completion routine will release the slot and it has to be done here.
    slot.unuse();
    return;
  }
  // The three TRUE values ask for the routine on success, error and cancellation alike. The slot
  // is its context and must outlive the transfer.
  IoSetCompletionRoutine(irp, output ? bulkAudioOutCompletion : bulkAudioInCompletion, &slot, TRUE, TRUE, TRUE);
  // The returned status is not needed, since the outcome arrives in the completion routine. That
  // routine may run before this call returns, so the slot must not be touched afterwards.
  IoCallDriver(lower, irp);
}

void VLDevice::bulkAudioInJob(VLDevice* device) {
  if (device != nullptr) {
    device->bulkAudioIn();
  }
}

void VLDevice::bulkAudioOutJob(VLDevice* device) {
  if (device != nullptr) {
    device->bulkAudioOut();
  }
}

NTSTATUS VLDevice::bulkAudioInCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* slot = static_cast<BulkAudioRB*>(context);
  if (slot != nullptr && slot->owner() != nullptr) {
    slot->owner()->onBulkCompletion(*slot, irp, false);
  } else if (slot != nullptr) {
    slot->unuse();
  }
  // This status stops the I/O manager from completing the IRP any further, so it stays with the
  // slot for the next transfer.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS VLDevice::bulkAudioOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* slot = static_cast<BulkAudioRB*>(context);
  if (slot != nullptr && slot->owner() != nullptr) {
    slot->owner()->onBulkCompletion(*slot, irp, true);
  } else if (slot != nullptr) {
    slot->unuse();
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The slot is released before the real-time thread hears of the completion, so that the new transfer its job
// sends can find the slot free.
void VLDevice::onBulkCompletion(BulkAudioRB& slot, PIRP irp, bool output) {
  // The status is read before the slot is released, because the IRP may be sent again from then
  // on.
  const NTSTATUS status = irp->IoStatus.Status;
  // Cancelled transfers and those of an unplugged device end quietly: they neither ask for a
  // replacement nor report a broken stream.
  const bool counted =
      irp->Cancel == 0 && slot.hasMemory() && status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_CANCELLED;
  const bool succeeded = counted && status == STATUS_SUCCESS;
  if (succeeded && output) {
    // The sequence and the frame of completion form the reference from which rtsProcessBulkOutMIDI
    // works out where the device is now.
    mLastCompletedOutSequence.store(slot.sequence());
    mLastCompletionFrame.store(m_cKernelDevice != nullptr ? m_cKernelDevice->currentFrame() : 0);
    slot.clearInFlightSequence();
  }
  if (succeeded) {
    // The done mark is what lets the real-time thread work the slot through to its end, so it is
    // set before that thread is woken.
    slot.setDone();
  }
  slot.unuse();
  if (succeeded) {
    // The job is counted before the wake, so the thread finds it when it runs.
    mThreadBank.countJob(output ? KernelThreadBank::kJobBulkOut : KernelThreadBank::kJobBulkIn);
    mThreadBank.wake();
  } else if (counted && mStream.isStreamingStarted() != 0) {
    irqlOnStreamBroken(output ? "VLDevice::bulkOutEvent" : "VLDevice::bulkInpEvent");
  }
}

// Cancels both directions first and waits afterwards, so that the transfers run out together.
void VLDevice::cancelBulkTransfers(UCHAR wait) {
  for (BulkAudioRB& slot : mBulkInRBs) {
    slot.cancel();
  }
  for (BulkAudioRB& slot : mBulkOutRBs) {
    slot.cancel();
  }
  // Sleeping is allowed only at PASSIVE_LEVEL. A caller at a higher IRQL gets the cancellation
  // without the wait and must not assume that the slots are free on return.
  if (wait == 0 || KeGetCurrentIrql() != PASSIVE_LEVEL) {
    return;
  }
  // The wait ends only when every use count is down to zero, which onBulkCompletion brings about
  // by releasing each slot.
  for (;;) {
    bool busy = false;
    for (ULONG i = 0; i < kBulkSlots; ++i) {
      busy = busy || mBulkInRBs[i].useCount() > 0 || mBulkOutRBs[i].useCount() > 0;
    }
    if (!busy) {
      return;
    }
    threadSleep(kCancelPollMs);
  }
}
