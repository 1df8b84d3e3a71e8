// The completions of the isochronous requests, at DISPATCH_LEVEL: the request status decides between a stop
// with recovery and the kind's body (decode and renew, evaluate feedback, refill the output queue); then the
// kind's outstanding count is lowered, the last of a stopped stream ending it once, and the block released.
#include <algorithm>

#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "platform/Interlocked.h"
#include "usb/UsbdStatus.h"
#include "vncore/Trace.h"

namespace {

constexpr NTSTATUS kPacketNotResponding = static_cast<NTSTATUS>(0xC0000005);

IsocKind kindOf(IsocRoutine routine) {
  switch (routine) {
    case IsocRoutine::readRegular:
    case IsocRoutine::readHeadered:
      return IsocKind::input;
    case IsocRoutine::feedback:
      return IsocKind::feedback;
    case IsocRoutine::keepAlive:
      return IsocKind::keepAlive;
    case IsocRoutine::writeCallback:
    case IsocRoutine::writePure:
      return IsocKind::output;
  }
  return IsocKind::output;
}

const char* routineName(IsocRoutine routine) {
  switch (routine) {
    case IsocRoutine::readRegular:
      return "VLKernelDevice::isocReadCompleteRegular";
    case IsocRoutine::readHeadered:
      return "VLKernelDevice::isocReadCompleteVostrel";
    case IsocRoutine::feedback:
      return "VLKernelDevice::isocReadFeedbackComplete";
    case IsocRoutine::keepAlive:
      return "VLKernelDevice::isocWriteCompleteKeepAlive";
    case IsocRoutine::writeCallback:
      return "VLKernelDevice::isocWriteComplete_CallbackBased";
    case IsocRoutine::writePure:
      return "VLKernelDevice::isocWriteComplete_Pure";
  }
  return "";
}

// The callers a read completion names when it stops the stream: after a failure of the device (and before the
// restart after a request the stack refused as malformed) the stop's and the work command's, before the restart
// after an unsuccessful or a cancelled request the stop's.
struct ReadStopTexts {
  const char* failureStop;
  const char* failureWork;
  const char* unsuccessfulStop;
  const char* cancelledStop;
};

ReadStopTexts readStopTexts(IsocRoutine routine) {
  switch (routine) {
    case IsocRoutine::readRegular:
      return {"VLKernelDevice::isocReadCompleteRegular", "isocReadCompleteRegular",
              "VLKernelDevice::isocReadCompleteRegular-2", "VLKernelDevice::isocReadCompleteRegular-3"};
    case IsocRoutine::readHeadered:
      return {"VLKernelDevice::isocReadCompleteVostrel-1", "isocReadCompleteVostrel",
              "VLKernelDevice::isocReadCompleteVostrel-2", "VLKernelDevice::isocReadCompleteVostrel-2"};
    default:
      return {"VLKernelDevice::isocReadFeedbackComplete", "isocReadFeedbackComplete",
              "VLKernelDevice::isocReadFeedbackComplete", "VLKernelDevice::isocReadFeedbackComplete"};
  }
}

// A completion that finds the stream not running releases its block without a successor.
void logNotRunning(IsocRoutine routine, LONG started, LONG failed, LONG suspended) {
  switch (routine) {
    case IsocRoutine::readRegular:
      Core::debugPrint("VLKernelDevice::isocReadComplete !m_bStreamingStarted\n");
      return;
    case IsocRoutine::readHeadered:
      Core::debugPrint("VLKernelDevice::isocReadComplete ignore ISOC-RB started:%d hw-error:%d suspended:%d\n",
                       static_cast<int>(started), static_cast<int>(failed), static_cast<int>(suspended));
      return;
    case IsocRoutine::feedback:
      Core::debugPrint("VLKernelDevice::isocReadFeedbackComplete !m_bStreamingStarted\n");
      return;
    case IsocRoutine::keepAlive:
      Core::debugPrint("VLKernelDevice::isocWriteCompleteKeepAlive !m_bStreamingStarted\n");
      return;
    case IsocRoutine::writeCallback:
      Core::debugPrint("VLKernelDevice::isocWriteComplete_CallbackBased !m_bStreamingStarted\n");
      return;
    case IsocRoutine::writePure:
      Core::debugPrint("VLKernelDevice::isocWriteComplete_Pure !m_bStreamingStarted\n");
      return;
  }
}

// The number of occurrences of a rate-limited line, on a line of its own after every print but the first.
void logOccurrences(const char* what, ULONG count) {
  if (count > 1) {
    Core::debugPrint("...%s so far:%u\n", what, static_cast<unsigned>(count));
  }
}

}  // namespace

void VLDevice::onIsocComplete(IsocRoutine routine, VLIsocRB& block, PIRP irp) {
  const IsocKind kind = kindOf(routine);
  const NTSTATUS status = irp->IoStatus.Status;
  const char* name = routineName(routine);
  if (kind == IsocKind::input || kind == IsocKind::feedback) {
    handleReadCompletion(routine, block, status, irp->Cancel != 0, name);
  } else {
    handleWriteCompletion(routine, block, status, name);
  }
  // Whatever the path, a released block holds nothing still to be taken. The release comes last: a drain
  // that sees every block free may let the device object go.
  block.setIdle(1);
  onCompleted(kind);
  block.unuse();
}

void VLDevice::stopForRestart(const char* stopOrigin, const char* doneOrigin, ULONG urbStatus) {
  Core::debugPrint("STOPPING due to URBStatus:%08X\n", static_cast<unsigned>(urbStatus));
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->registerStreamingDoneWork(kStreamingDoneRestart, doneOrigin);
  }
  stopStreaming(0, stopOrigin);
}

void VLDevice::handleReadCompletion(IsocRoutine routine, VLIsocRB& block, NTSTATUS status, bool cancelled,
                                    const char* name) {
  const bool headered = routine == IsocRoutine::readHeadered;
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  const USBD_STATUS urbStatus = request.Hdr.Status;
  if (!isocRenewalAllowed() && (headered || mStream.isStreamingStarted() == 0)) {
    logNotRunning(routine, mStream.isStreamingStarted(), mStream.hasHardwareFailure(), mStream.isSuspended());
    return;
  }
  if (!NT_SUCCESS(status) && mIsocState.mInRequestErrors.take()) {
    Core::debugPrint("Isoc Read Completion Unsuccess Status:%08X Cancel:%d URBStat:%08X URBFlags:%08X\n",
                     static_cast<unsigned>(status), cancelled ? 1 : 0, static_cast<unsigned>(urbStatus),
                     static_cast<unsigned>(request.TransferFlags));
    logOccurrences("unsuccessful read completions", mIsocState.mInRequestErrors.count());
  }
  const ReadStopTexts texts = readStopTexts(routine);
  if (status == STATUS_DEVICE_NOT_CONNECTED) {
    onHardwareDeviceFailure(status);
    stopStreaming(0, texts.failureStop);
    if (m_cKernelDevice != nullptr) {
      m_cKernelDevice->queueWork(kWorkStopStreamAfterHwError, texts.failureWork);
    }
    return;
  }
  // A request the stack refused as malformed is no failure of the device: the stream starts again.
  if (status == STATUS_INVALID_PARAMETER) {
    stopForRestart(texts.failureStop, name, urbStatus);
    return;
  }
  if (routine != IsocRoutine::feedback && status == STATUS_UNSUCCESSFUL) {
    stopForRestart(texts.unsuccessfulStop, name, urbStatus);
    return;
  }
  if (routine == IsocRoutine::readRegular && status == STATUS_CANCELLED && urbStatus == USBD_STATUS_CANCELED) {
    stopForRestart(texts.cancelledStop, name, urbStatus);
    return;
  }
  if (routine == IsocRoutine::feedback) {
    completeFeedback(block, status);
    return;
  }
  isocReadComplete(0, block, headered);
}

void VLDevice::handleWriteCompletion(IsocRoutine routine, VLIsocRB& block, NTSTATUS status, const char* name) {
  if (status == STATUS_DEVICE_NOT_CONNECTED) {
    onHardwareDeviceFailure(status);
    return;
  }
  if (mStream.isStreamingStarted() == 0) {
    logNotRunning(routine, mStream.isStreamingStarted(), mStream.hasHardwareFailure(), mStream.isSuspended());
    return;
  }
  // A request the stack refused as malformed starts the stream again, as a refused read does; the queue of its
  // kind would otherwise end while the other kinds run on.
  if (status == STATUS_INVALID_PARAMETER) {
    stopForRestart(name, name, block.getUrb()->UrbIsochronousTransfer.Hdr.Status);
    return;
  }
  if (status == STATUS_CANCELLED) {
    if (mIsocState.mOutPacketErrors.take()) {
      Core::debugPrint("%s status:%08X, no successor\n", name, static_cast<unsigned>(status));
    }
    return;
  }
  if (routine == IsocRoutine::keepAlive) {
    if (isocRenewalAllowed()) {
      mThreadBank.countJob(KernelThreadBank::kJobKeepAliveRenewal);
      mThreadBank.wake();
    }
    return;
  }
  isocWriteComplete(0, block, routine == IsocRoutine::writePure);
}

void VLDevice::isocReadComplete(ULONG token, VLIsocRB& block, bool headered) {
  if (mPipes.pipe(StreamPipe::isocIn) == nullptr) {
    return;
  }
  if (!headered && !isocRenewalAllowed()) {
    return;
  }
  // The input job of the real-time thread is not counted: this body is the one renewer of its request.
  if (mpDriverSM != nullptr) {
    deliverIsocInput(token, block, headered);
  }
  headered ? initNextTransactionInVostrel() : initNextTransactionInRegular();
}

void VLDevice::isocWriteComplete(ULONG token, VLIsocRB& block, bool outputOnly) {
  if (mStream.hasHardwareFailure() != 0) {
    return;
  }
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  if (!outputOnly) {
    const ULONG count = request.NumberOfPackets < block.capacity() ? request.NumberOfPackets : block.capacity();
    // The first errored packet after a clean request always prints: every run of lost output shows in the log.
    const bool errorsBefore = InterlockedCompareExchange(&mIsocState.mOutErrorsBefore, 0, 0) != 0;
    bool errored = false;
    for (ULONG i = 0; i < count; ++i) {
      const USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[i];
      if (packet.Status == USBD_STATUS_SUCCESS) {
        continue;
      }
      const bool runStarts = !errored && !errorsBefore;
      if (mIsocState.mOutPacketErrors.take() || runStarts) {
        Core::debugPrint("IsocOut packet %d of %d error with status:%08X urbstat:%08X off:%d len:%d\n",
                         static_cast<int>(i), static_cast<int>(count), static_cast<unsigned>(packet.Status),
                         static_cast<unsigned>(request.Hdr.Status), static_cast<int>(packet.Offset),
                         static_cast<int>(packet.Length));
        logOccurrences("output errors", mIsocState.mOutPacketErrors.count());
      }
      errored = true;
    }
    InterlockedExchange(&mIsocState.mOutErrorsBefore, errored ? 1 : 0);
  }
  // Each pass either sends one request or ends the refill; the pool bounds the passes besides.
  for (LONG pass = 0; pass < mIsocOutPool.count() && requestIsocOut(token, outputOnly); ++pass) {
  }
  // Beside bulk input without keep-alive or feedback requests, the output's completions are what runs the
  // real-time thread often enough to deliver the input as the device fills its transfers.
  if (pipe(StreamPipe::bulkIn) != nullptr) {
    mThreadBank.wake();
  }
}

void VLDevice::completeFeedback(VLIsocRB& block, NTSTATUS status) {
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  FeedbackRecord record;
  const ULONG count = request.NumberOfPackets < block.capacity() ? request.NumberOfPackets : block.capacity();
  record.mCount = count < FeedbackRecord::kMaxValues ? count : FeedbackRecord::kMaxValues;
  ULONG errors = 0;
  const ULONG slot = VLIsocRB::readPacketSize(mPipes.pipe(StreamPipe::feedback));
  for (ULONG i = 0; i < record.mCount; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[i];
    if (status == STATUS_UNSUCCESSFUL && static_cast<NTSTATUS>(packet.Status) == kPacketNotResponding) {
      onHardwareDeviceFailure(kPacketNotResponding);
      return;
    }
    // The little-endian word at the packet's start, of the bytes it brought (3 on a full-speed endpoint).
    ULONG value = 0;
    const ULONG offset = packet.Offset;
    if (offset < block.dataBufferSize()) {
      ULONG bytes = std::min<ULONG>({sizeof(ULONG), slot, packet.Length, block.dataBufferSize() - offset});
      const UCHAR* at = block.dataBuffer() + offset;
      while (bytes > 0) {
        --bytes;
        value = value << 8 | at[bytes];
      }
    }
    if (packet.Status != USBD_STATUS_SUCCESS) {
      value &= ~0xFFu;
    }
    record.mValues[i] = value;
    if (packet.Length != IsocStreamState::kFeedbackPacketBytes) {
      ++errors;
    }
  }
  evaluateFeedback(record, errors);
  mThreadBank.wake();
}

void VLDevice::evaluateFeedback(FeedbackRecord& record, ULONG newErrors) {
  if (!isocRenewalAllowed()) {
    return;
  }
  bool restart = false;
  ULONG errors = 0;
  {
    IsocKindLock lock(mIsocState, IsocKind::feedback);
    mIsocState.mFeedbackErrors += newErrors;
    if (mPipes.pipe(StreamPipe::feedback) != nullptr && mPipes.pipe(StreamPipe::feedback)->interval() == 4) {
      if (mFramePattern.checkFeedback4(record)) {
        restart = mIsocState.mFeedbackErrors > IsocStreamState::kFeedbackStartErrors && mStream.mbStartPhase != 0;
        errors = mIsocState.mFeedbackErrors;
        mStream.mbStartPhase = 0;
        mIsocState.mFeedbackErrors = 0;
      }
    } else if (mPipes.pipe(StreamPipe::feedback) != nullptr && mFramePattern.checkFeedback(record)) {
      mIsocState.mFeedbackErrors = 0;
    }
    if (!restart) {
      errors = mIsocState.mFeedbackErrors;
    }
  }
  if (restart) {
    Core::debugPrint("out of sync during start %d errors\n", static_cast<int>(errors));
    if (m_cKernelDevice != nullptr) {
      m_cKernelDevice->queueWork(kWorkRestartStream, "isocReadCompleteFeedback");
    }
  }
  if (!restart && errors >= IsocStreamState::kFeedbackMaxErrors) {
    irqlOnStreamBroken("isocReadCompleteFeedback-ISOC_FEEDBACK_MAX_ERR");
    return;
  }
  mThreadBank.countJob(KernelThreadBank::kJobFeedbackRenewal);
}

void VLDevice::onCompleted(IsocKind kind) {
  static const char* const kNames[kIsocKinds] = {"onCompletedInput", "onCompletedOutput", "onCompletedKeepAlive",
                                                 "onCompletedFeedback"};
  volatile LONG* counters = mStreamingParams.mOutstanding;
  if (InterlockedDecrement(&counters[static_cast<ULONG>(kind)]) != 0) {
    return;
  }
  for (ULONG other = 0; other < kIsocKinds; ++other) {
    if (InterlockedCompareExchange(&counters[other], 0, 0) != 0) {
      return;
    }
  }
  // Only the end of a stopped stream, and only once: completions on two processors may both see every count at 0.
  if (mStream.isStreamingStarted() != 0 || InterlockedCompareExchange(&mIsocState.mDoneLatch, 1, 0) != 0) {
    return;
  }
  Core::debugPrint("VLDevice::%s : calling m_cKernelDevice.onStreamingDone(); \n", kNames[static_cast<ULONG>(kind)]);
  if (m_cKernelDevice != nullptr) {
    m_cKernelDevice->onStreamingDone();
  }
}
