// The interrupt audio streams: the start of the mode, the submission of the transfers into the five blocks of
// each direction, their completions and their cancellation at stop.
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "nt/IrpFunctions.h"
#include "nt/Irql.h"
#include "platform/Interlocked.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

// A direction whose packet size equals its constant here gets twice the frames per block in
// prepareInterruptStreams().
constexpr ULONG kDoubledInPacket = 1024;
constexpr ULONG kDoubledOutPacket = 964;
constexpr ULONG kDefaultBytesPerSample = 4;

ULONG bytesPerSampleOr4(ULONG bytes) {
  return bytes != 0 ? bytes : kDefaultBytesPerSample;
}

}  // namespace

// Without a kernel device the count handed to clampChannels() is 0. The packet handlers still test
// the result for zero before they divide or encode.
ULONG VLDevice::interruptInputChannels() const {
  return clampChannels(m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mInChannels : 0);
}

ULONG VLDevice::interruptOutputChannels() const {
  return clampChannels(m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mOutChannels : 0);
}

// The formats of both streams from the device's family; false when the maker's format has no codec.
bool VLDevice::prepareInterruptStreams() {
  // m_cKernelDevice is used without a test: interruptAudioRun() has already returned if it is
  // null.
  const ChannelSettings& channels = m_cKernelDevice->deviceSettings().mChannels;
  const ULONG milliseconds = mStreamingParams.mUSBHeartBeatTimeMS;
  AudioInterruptRB::Format in;
  AudioInterruptRB::Format out;
  in.rate = out.rate = channels.mSampleRate;
  in.headered = out.headered = isVostrelSpanholt2();
  if (!isVarnelBulkDevice() && isInterruptStreamingDevice() == 0) {
    // Class-style packets: the converters' wire frames.
    in.channels = mInputFormat.mWireChannels != 0 ? mInputFormat.mWireChannels : interruptInputChannels();
    out.channels = mOutputFormat.mWireChannels != 0 ? mOutputFormat.mWireChannels : interruptOutputChannels();
    in.bytesPerSample = bytesPerSampleOr4(mInputFormat.mBytesPerSample);
    out.bytesPerSample = bytesPerSampleOr4(mOutputFormat.mBytesPerSample);
  } else {
    calcBulkTiming();
    // Both choosers get the same flag, and it is tested once after them, so one direction without
    // a codec refuses the start of both.
    bool ok = true;
    chooseDMAEncoder(ok);
    mDmaDecoder = chooseDMADecoder(channels, identity(), mSelectedDMAInputChannels, ok, mPipes.pipe(StreamPipe::bulkIn),
                                   mPipes.pipe(StreamPipe::interruptIn));
    if (!ok) {
      return false;
    }
    // The doubling changes the member in place, 10 frames becoming 20, so it must be applied once
    // to a freshly set value. It also has to precede the copy into the formats below.
    if (mInterruptAudioIn.packetSize() == kDoubledInPacket) {
      mRtsBulkInFramesPerBlock *= 2;
    }
    if (mInterruptAudioOut.packetSize() == kDoubledOutPacket) {
      mRtsBulkOutFramesPerBlock *= 2;
      Core::debugPrint("mRtsBulkOutFramesPerBlock is %d\n", static_cast<int>(mRtsBulkOutFramesPerBlock));
    }
    Core::debugPrint("VLDevice::interruptAudioRun mDmaEncoder:%p mDmaDecoder:%p mSelectedDMAInputChannels:%d\n",
                     reinterpret_cast<void*>(dmaEncoder()), reinterpret_cast<void*>(mDmaDecoder),
                     static_cast<int>(mSelectedDMAInputChannels));
    Core::debugPrint("VLDevice::interruptAudioRun mRtsBulkInFramesPerBlock:%d mRtsBulkOutFramesPerBlock:%d\n",
                     static_cast<int>(mRtsBulkInFramesPerBlock), static_cast<int>(mRtsBulkOutFramesPerBlock));
    in.channels = interruptInputChannels();
    out.channels = interruptOutputChannels();
    // Set in this branch alone. A nonzero frames per block is what sends the packet handlers to
    // the block codecs instead of the converters.
    in.framesPerBlock = mRtsBulkInFramesPerBlock;
    out.framesPerBlock = mRtsBulkOutFramesPerBlock;
  }
  Core::debugPrint("VLDevice::interruptAudioRun in:%d ch %d bytes, out:%d ch %d bytes\n", static_cast<int>(in.channels),
                   static_cast<int>(in.bytesPerSample), static_cast<int>(out.channels),
                   static_cast<int>(out.bytesPerSample));
  mInterruptAudioIn.prepare(in, milliseconds);
  mInterruptAudioOut.prepare(out, milliseconds);
  return true;
}

// Starts the streams in a fixed order: pipes, IRPs, formats, pipe reset, cleared state, the
// started flag and last the first transfers. From then on the completions keep the streams going
// by sending the next transfers themselves.
void VLDevice::interruptAudioRun(ULONG token) {
  Core::debugPrint("VLDevice::interruptAudioRun\n");
  setInterruptPipeFrequency();
  mInterruptAudioIn.setPipe(mPipes.pipe(StreamPipe::interruptIn));
  mInterruptAudioOut.setPipe(mPipes.pipe(StreamPipe::interruptOut));
  // One pipe is enough to start: interruptAudioIn() and interruptAudioOut() return at once when
  // their own pipe is missing.
  if (mPipes.pipe(StreamPipe::interruptIn) == nullptr && mPipes.pipe(StreamPipe::interruptOut) == nullptr) {
    Core::debugPrint("VLDevice::interruptAudioRun() - NO PIPES\n");
    return;
  }
  if (m_cKernelDevice == nullptr) {
    return;
  }
  // Without a lower device no block gets a packet, and no transfer is sent.
  if (PDEVICE_OBJECT lower = m_cKernelDevice->lowerDeviceObject(); lower != nullptr) {
    // An IRP needs a stack location for each driver below; the extra one is for this driver. A
    // lower stack size of 4 gives IRPs with 5 locations.
    mInterruptAudioIn.allocateIrps(static_cast<CCHAR>(lower->StackSize + 1));
    mInterruptAudioOut.allocateIrps(static_cast<CCHAR>(lower->StackSize + 1));
  }
  if (!prepareInterruptStreams()) {
    // Nothing is sent: the stream stays stopped, so that a later start is not refused as a running one.
    return;
  }
  for (UsbEndpoint* pipe : {mPipes.pipe(StreamPipe::interruptIn), mPipes.pipe(StreamPipe::interruptOut)}) {
    if (pipe != nullptr && pipe->pipeHandle() != nullptr) {
      // The reset comes before the first transfer, while the pipe is still idle in this start. A
      // failure is logged and the start goes on.
      const NTSTATUS status = m_cKernelDevice->resetPipe(pipe);
      Core::debugPrint(pipe == mPipes.pipe(StreamPipe::interruptIn) ? "VLDevice::interruptAudioRun USB::resetPipe (in) returned %08X\n"
                                                 : "VLDevice::interruptAudioRun USB::resetPipe (out) returned %08X\n",
                       static_cast<unsigned>(status));
    }
  }
  // The carry and the latch are cleared before anything is sent, because completions can already
  // run while the loops below are still sending.
  mDmaEncoderCarry = 0;
  InterlockedExchange(&mIsocState.mDoneLatch, 0);
  // The flag must be set before the first send: the event handlers report a failed transfer as a
  // broken stream only while it is set.
  setStreamingStarted(1, "VLDevice::interruptAudioRun");
  for (ULONG i = 0; i < kInterruptTransfersIn; ++i) {
    interruptAudioIn();
  }
  for (LONG i = 0; i < mStreamingParams.mStreamingOMax; ++i) {
    interruptAudioOut(token);
  }
}

// Sends one input transfer. The start calls it once per transfer to keep in flight, and the input
// handlers call it again after each one they have dealt with, so the number in flight holds
// steady.
void VLDevice::interruptAudioIn() {
  // Once renewal is refused, completed transfers are no longer replaced and the stream runs dry.
  if (!isocRenewalAllowed() || mPipes.pipe(StreamPipe::interruptIn) == nullptr) {
    return;
  }
  AudioInterruptRB* block = mInterruptAudioIn.next(mStreamingParams.mUSBHeartBeatTimeMS);
  if (block == nullptr) {
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::input)].take()) {
      Core::debugPrint("VLDevice::interruptAudioIn() no free-irp found\n");
    }
    return;
  }
  sendInterruptTransfer(*block, false);
}

// Fills and sends one output transfer. The result is true when the lower driver accepted it;
// interruptOutEvent() relies on this before it tries a second send.
bool VLDevice::interruptAudioOut(ULONG token) {
  if (!isocRenewalAllowed() || mPipes.pipe(StreamPipe::interruptOut) == nullptr) {
    return false;
  }
  volatile LONG& outstanding = mStreamingParams.mOutstanding[static_cast<ULONG>(IsocKind::output)];
  // Exchanging 0 for 0 is an atomic read that leaves the counter unchanged. The test is > and not
  // >= because a completing transfer is still counted when its handler sends the next: with a
  // limit of 3, a count of 3 must pass.
  if (InterlockedCompareExchange(&outstanding, 0, 0) > mStreamingParams.mStreamingOMax) {
    Core::debugPrint("VLDevice::interruptAudioOut() - max out packets reached\n");
    return false;
  }
  AudioInterruptRB* block = mInterruptAudioOut.next(mStreamingParams.mUSBHeartBeatTimeMS);
  if (block == nullptr) {
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::output)].take()) {
      Core::debugPrint("VLDevice::interruptAudioOut() no free-irp found\n");
    }
    return false;
  }
  {
    // The lock is held for the filling alone. The lower driver may complete the transfer inside
    // the send, and that completion can come back here and need the same lock.
    IsocKindLock lock(mIsocState, IsocKind::output);
    if (isVostrelSpanholt2()) {
      interruptOutProcess_Vostrel(token, *block);
    } else {
      interruptOutProcess(token, *block);
    }
  }
  return sendInterruptTransfer(*block, true);
}

// The completion routine runs for every packet sent, also one the lower driver refuses, and releases the block.
bool VLDevice::sendInterruptTransfer(AudioInterruptRB& block, bool output) {
  PDEVICE_OBJECT lower = m_cKernelDevice != nullptr ? m_cKernelDevice->lowerDeviceObject() : nullptr;
  if (lower == nullptr) {
    // No completion will run for a block that was not sent, so it is released here.
    block.unuse();
    return false;
  }
  IoSetCompletionRoutine(block.irp(), output ? interruptAudioOutCompletion : interruptAudioInCompletion, &block, TRUE,
                         TRUE, TRUE);
  const IsocKind kind = output ? IsocKind::output : IsocKind::input;
  // Counted before the call, since the completion may run before IoCallDriver returns and must
  // find its transfer in the count.
  InterlockedIncrement(&mStreamingParams.mOutstanding[static_cast<ULONG>(kind)]);
  const NTSTATUS status = IoCallDriver(lower, block.irp());
  if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
    Core::debugPrint(output ? "VLDevice::interruptAudioOut IoCallDriver returned %08X\n"
                            : "VLDevice::interruptAudioIn IoCallDriver returned %08X\n",
                     static_cast<unsigned>(status));
    // The block is not released or read here: its completion has done the release, and the block
    // may already be in use for another transfer.
    return false;
  }
  return true;
}

// Finds the device through the block given as context. STATUS_MORE_PROCESSING_REQUIRED stops the
// I/O manager from finishing the IRP, so it stays with its block and can be sent again.
NTSTATUS VLDevice::interruptAudioInCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* block = static_cast<AudioInterruptRB*>(context);
  if (block != nullptr && block->owner() != nullptr) {
    block->owner()->onInterruptCompletion(*block, irp, false);
  } else if (block != nullptr) {
    block->unuse();
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS VLDevice::interruptAudioOutCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* block = static_cast<AudioInterruptRB*>(context);
  if (block != nullptr && block->owner() != nullptr) {
    block->owner()->onInterruptCompletion(*block, irp, true);
  } else if (block != nullptr) {
    // A block without an owner has no device to report to, so it is just made free.
    block->unuse();
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The common end of a transfer in either direction: it is logged, handed to its handler, taken out
// of the count and released. The handler sends the next transfer while this block is still in use,
// so that send needs another free block.
void VLDevice::onInterruptCompletion(AudioInterruptRB& block, PIRP irp, bool output) {
  const char* name = output ? "VLDevice::interruptAudioOutCompletion" : "VLDevice::interruptAudioInCompletion";
  // A wrong level is just reported; the completion is handled all the same.
  if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
    Core::debugPrint("ERROR %s unexpected non DPC level :%d\n", name, static_cast<int>(KeGetCurrentIrql()));
  }
  const NTSTATUS status = irp->IoStatus.Status;
  if (output) {
    logInterruptOutCompletion(block, irp);
  } else {
    logInterruptInCompletion(block, irp);
  }
  // Cancellation is tested first, whatever the status: a cancelled transfer reaches no handler, so
  // it is neither replaced nor reported as a broken stream. The two statuses in the next branch
  // end in the same way.
  if (irp->Cancel != 0) {
    Core::debugPrint("...%s IRP:%p canceled\n", name, static_cast<void*>(irp));
  } else if (!block.hasMemory() || status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED) {
    Core::debugPrint("VLDevice::pAudioInterruptRB No urb or invalid status\n");
  } else if (output) {
    interruptOutEvent(0, block, status);
  } else if (isVostrelSpanholt2()) {
    interruptInpEventHeadered(0, block, status);
  } else {
    interruptInpEvent(0, block, status);
  }
  // The release comes last: a stop that sees every block free may let the device object go.
  onCompleted(output ? IsocKind::output : IsocKind::input);
  block.unuse();
}

void VLDevice::interruptOutEvent(ULONG token, AudioInterruptRB& block, NTSTATUS status) {
  if (status != STATUS_SUCCESS) {
    if (mStream.isStreamingStarted() != 0) {
      irqlOnStreamBroken("VLDevice::interruptOutEvent");
    }
    return;
  }
  // The IRP can succeed while the URB carries a status of its own. That is logged, and sending
  // goes on.
  if (block.transfer().Hdr.Status != 0) {
    Core::debugPrint("VLDevice::interruptOutEvent lenth:%d statUrb:%08X\n",
                     static_cast<int>(block.transfer().TransferBufferLength),
                     static_cast<unsigned>(block.transfer().Hdr.Status));
  }
  // The completing transfer is still counted: a second send replaces one that was lost.
  volatile LONG& outstanding = mStreamingParams.mOutstanding[static_cast<ULONG>(IsocKind::output)];
  // With a limit of 3 and all transfers present, the send raises the count to 4 and no second one
  // follows. If one was lost, the count goes from 2 to 3, a second send makes it 4, and the end of
  // the completing transfer brings it back to 3.
  if (interruptAudioOut(token) && InterlockedCompareExchange(&outstanding, 0, 0) <= mStreamingParams.mStreamingOMax) {
    Core::debugPrint("VLDevice::interruptOutEvent() - send one more irp\n");
    interruptAudioOut(token);
  }
}

// Both directions are cancelled before either is waited for, so the output wait does not hold up
// the cancelling of the input. With wait false the function makes the cancel pass alone, and
// completions may still arrive after it returns.
void VLDevice::cancelInterruptTransfers(bool wait) {
  mInterruptAudioOut.cancelAll();
  mInterruptAudioIn.cancelAll();
  if (wait) {
    mInterruptAudioOut.cancelAndWait();
    mInterruptAudioIn.cancelAndWait();
  }
}
