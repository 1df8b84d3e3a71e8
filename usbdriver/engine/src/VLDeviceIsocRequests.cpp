// The isochronous start and the requests of each kind, scheduled at explicit bus frames: every kind keeps the
// frame its next request starts at, and each request moves it on by the frames it covers. A kind's frame, its
// block claim and its frame-pattern position change only under that kind's spin lock; a request is sent after
// the lock is given up, since its completion may run before the send returns.
#include "devices/DeviceCapabilities.h"
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kMicroframes = 8;

// Packets of one bus frame on pipe: one per microframe slot of its interval at high speed, else one.
ULONG packetsPerFrame(const UsbEndpoint* pipe, UCHAR highSpeed) {
  if (highSpeed == 0 || pipe == nullptr) {
    return 1;
  }
  // The interval is held to 1..4, so the shift is 0..3 and the result 8, 4, 2 or 1. It cannot
  // become 0, which planIsocOutput relies on when it divides 8 by it.
  const ULONG interval = pipe->interval() < 1 ? 1 : (pipe->interval() > 4 ? 4 : pipe->interval());
  return kMicroframes >> (interval - 1);
}

}  // namespace

ULONG VLDevice::isocPacketsPerFrame(const UsbEndpoint* pipe) const {
  return packetsPerFrame(pipe, mbHighSpeed);
}

// The flags are read one by one without a lock, so the answer can be outdated at once; request and
// renewal paths therefore ask again at their own entry.
bool VLDevice::isocRenewalAllowed() const {
  return mStream.isStreamingStarted() != 0 && mStream.isSuspended() == 0 && mStream.hasHardwareFailure() == 0;
}

// Without a device link the generation is 0, which selects plain packets. Input is headered from
// generation 1 up, callback output only at exactly 1.
ULONG VLDevice::spanholtGeneration() const {
  return m_cKernelDevice != nullptr ? m_cKernelDevice->capabilities().mSpanholtGeneration : 0;
}

// Starts the stream in a fixed order: first frames, job routines, done latch, started flag, error
// counts, and only then the requests, whose completions may run at once and use all of these.
void VLDevice::isocAudioRun(ULONG token, bool outputOnly) {
  const ULONG current = m_cKernelDevice != nullptr ? m_cKernelDevice->currentFrame() : IsocStreamState::kNoFrame;
  if (current == IsocStreamState::kNoFrame) {
    Core::debugPrint("VLDevice::isocAudioRun no bus frame\n");
    return;
  }
  // Keep-alive is left out here because startKeepAlive sets that kind's first frame itself.
  for (IsocKind kind : {IsocKind::input, IsocKind::output, IsocKind::feedback}) {
    IsocKindLock lock(mIsocState, kind);
    // The kinds begin at the same bus frame, kLeadFrames ahead, so that the first requests can be
    // queued before the bus reaches it.
    mIsocState.nextFrame(kind) = current + IsocStreamState::kLeadFrames;
  }
  if (mPipes.pipe(StreamPipe::isocIn) == nullptr && mPipes.pipe(StreamPipe::isocOut) == nullptr) {
    return;
  }
  // The bulk side of a mixed mode keeps the jobs its completions count.
  const KernelThreadBank::JobRoutines jobs = {mPipes.pipe(StreamPipe::bulkIn) != nullptr ? bulkAudioInJob : nullptr,
                                              mPipes.pipe(StreamPipe::bulkOut) != nullptr ? bulkAudioOutJob : nullptr, nullptr,
                                              initNextTransactionFeedbackJob, initNextTransactionKeepAliveJob};
  mThreadBank.setJobRoutines(jobs);
  // onCompleted moves the latch from 0 to 1 to report the end of a stream once; left at 1, the end
  // of this stream would not reach onStreamingDone.
  InterlockedExchange(&mIsocState.mDoneLatch, 0);
  // Has to precede the requests below, which return without sending while the stream is not
  // started.
  setStreamingStarted(1, "VLDevice::isocAudioRun");
  {
    // evaluateFeedback adds to this count under the same lock.
    IsocKindLock lock(mIsocState, IsocKind::feedback);
    mIsocState.mFeedbackErrors = 0;
  }
  {
    IsocKindLock lock(mIsocState, IsocKind::input);
    mIsocInNumErrors = 0;
  }
  for (ULONG i = 0; i < IsocStreamState::kStartRequests; ++i) {
    requestIOFeedback();
  }
  Core::debugPrint("mpIsocInPipe:%p m_pcOutPipe:%p\n", static_cast<void*>(mPipes.pipe(StreamPipe::isocIn)),
                   static_cast<void*>(mPipes.pipe(StreamPipe::isocOut)));
  if (mPipes.pipe(StreamPipe::isocIn) != nullptr) {
    const bool headered = spanholtGeneration() >= 1;
    for (ULONG i = 0; i < IsocStreamState::kStartRequests; ++i) {
      headered ? requestIsocInVostrel() : requestIsocIn();
    }
  }
  if (mPipes.pipe(StreamPipe::isocOut) != nullptr) {
    // Fills the output queue up front; afterwards each output completion refills it through
    // isocWriteComplete. A call that cannot send returns false, which needs no handling here.
    for (LONG i = 0; i < mStreamingParams.mStreamingOMax; ++i) {
      requestIsocOut(token, outputOnly);
    }
  }
}

// A regular slot that is not sent stays empty, so that the requests that follow keep their frames; a headered
// stream asks for the frame it could not send again at the next renewal.
void VLDevice::sendIsocInput(IsocRoutine routine, const char* who) {
  const bool headered = routine == IsocRoutine::readHeadered;
  // One read of the heart beat sizes and schedules the request.
  const ULONG heartBeat = mStreamingParams.heartBeatMs();
  // The heart beat in milliseconds is also the number of bus frames covered: 2 ms at 8 packets per
  // frame gives 16 packets, and the next request starts 2 frames later.
  const ULONG packets = heartBeat * isocPacketsPerFrame(mPipes.pipe(StreamPipe::isocIn));
  VLIsocRB* block = nullptr;
  ULONG frame = 0;
  {
    // Claiming the block and moving the frame on under one lock keeps two processors from
    // scheduling requests for the same frame.
    IsocKindLock lock(mIsocState, IsocKind::input);
    ULONG& next = mIsocState.nextFrame(IsocKind::input);
    frame = next;
    block = mIsocInPool.claimForRead(next, packets);
    if (block != nullptr || !headered) {
      next += heartBeat;
    }
  }
  if (block == nullptr) {
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::input)].take()) {
      Core::debugPrint("%s no free-irp found\n", who);
    }
    return;
  }
  // Set before the send, since the completion may already have marked the block idle and released
  // it by the time the send returns.
  block->setIdle(0);
  if (!sendIsocBlock(*block, routine, IsocKind::input) && headered) {
    IsocKindLock lock(mIsocState, IsocKind::input);
    ULONG& next = mIsocState.nextFrame(IsocKind::input);
    // Unless a completion has moved the stream on meanwhile.
    if (next == frame + heartBeat) {
      // With a heart beat of 4, a failed request for frame 100 finds 104 here and puts 100 back;
      // if another request has moved it to 108, it stays.
      next = frame;
    }
  }
}

// A hardware failure is not tested here but in sendIsocBlock, which then releases the claimed
// block.
void VLDevice::requestIsocIn() {
  if (mStream.isStreamingStarted() == 0 || mStream.isSuspended() != 0) {
    return;
  }
  if (mPipes.pipe(StreamPipe::isocIn) == nullptr) {
    Core::debugPrint("requestIsocIn m_pcInPipeIsoc is NULL\n");
    return;
  }
  sendIsocInput(IsocRoutine::readRegular, "VLDevice::requestIsocIn()");
}

void VLDevice::requestIsocInVostrel() {
  if (!isocRenewalAllowed()) {
    return;
  }
  if (mPipes.pipe(StreamPipe::isocIn) == nullptr || mPipes.pipe(StreamPipe::isocIn)->pipeHandle() == nullptr) {
    Core::debugPrint("requestIsocInVostrel InPipe or Handle is NULL\n");
    return;
  }
  sendIsocInput(IsocRoutine::readHeadered, "VLDevice::requestIsocInVostrel()");
}

// Takes the block over whatever the result: after a false return the caller must not release it
// again, only correct its frame if its kind requires that.
bool VLDevice::sendIsocBlock(VLIsocRB& block, IsocRoutine routine, IsocKind kind) {
  // A device that failed is sent nothing more.
  if (mStream.hasHardwareFailure() != 0) {
    block.unuse();
    return false;
  }
  // From here on the completion routine owns the block and is its only releaser.
  return m_cKernelDevice->submitIsoc(block, routine, &mStreamingParams.mOutstanding[static_cast<ULONG>(kind)]);
}

// Sends one feedback request covering kServiceFrames bus frames. The frame moves on only if a
// block was claimed, so after a shortage the next call tries the same frame again; a failed send
// leaves its frames empty.
void VLDevice::requestIOFeedback() {
  if (!isocRenewalAllowed() || mPipes.pipe(StreamPipe::feedback) == nullptr || m_cKernelDevice == nullptr) {
    return;
  }
  const ULONG packets = IsocStreamState::kServiceFrames * isocPacketsPerFrame(mPipes.pipe(StreamPipe::feedback));
  VLIsocRB* block = nullptr;
  {
    IsocKindLock lock(mIsocState, IsocKind::feedback);
    ULONG& next = mIsocState.nextFrame(IsocKind::feedback);
    block = mFeedbackPool.claimForRead(next, packets);
    if (block != nullptr) {
      next += IsocStreamState::kServiceFrames;
    }
  }
  if (block == nullptr) {
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::feedback)].take()) {
      Core::debugPrint("VLDevice::requestIOFeedback() no free-irp found\n");
    }
    return;
  }
  block->setIdle(0);
  if (!sendIsocBlock(*block, IsocRoutine::feedback, IsocKind::feedback)) {
    Core::debugPrint("VLDevice::requestIOFeedback() pcRB:%p failed\n", static_cast<void*>(block));
  }
}

void VLDevice::requestIOKeepAlive() {
  if (!isocRenewalAllowed() || mPipes.pipe(StreamPipe::keepAlive) == nullptr || m_cKernelDevice == nullptr) {
    return;
  }
  // Holds one length per packet. The loop below is bounded by the block's capacity, so a
  // keep-alive block must not have more than kHighSpeedPackets packets.
  ULONG lengths[VLIsocRB::kHighSpeedPackets];
  const ULONG wanted = IsocStreamState::kServiceFrames * isocPacketsPerFrame(mPipes.pipe(StreamPipe::keepAlive));
  VLIsocRB* block = nullptr;
  ULONG frame = 0;
  {
    IsocKindLock lock(mIsocState, IsocKind::keepAlive);
    ULONG& next = mIsocState.nextFrame(IsocKind::keepAlive);
    frame = next;
    block = mKeepAlivePool.claimForWrite(frame);
    if (block != nullptr) {
      next += IsocStreamState::kServiceFrames;
    }
  }
  if (block == nullptr) {
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::keepAlive)].take()) {
      Core::debugPrint("VLDevice::requestIOKeepAlive() no free-irp found\n");
    }
    return;
  }
  const ULONG packets = wanted < block->capacity() ? wanted : block->capacity();
  for (ULONG i = 0; i < packets; ++i) {
    lengths[i] = IsocStreamState::kKeepAlivePacketBytes;
  }
  // The block has not been handed over yet, so it is released here. The next frame has already
  // moved on, and this request's frames stay without a keep-alive.
  if (!block->prepareIsocWrite(frame, packets, lengths, mPipes.pipe(StreamPipe::keepAlive))) {
    block->unuse();
    return;
  }
  block->setIdle(0);
  sendIsocBlock(*block, IsocRoutine::keepAlive, IsocKind::keepAlive);
}

// Must follow setStreamingStarted, because requestIOKeepAlive sends nothing while renewal is not
// allowed.
void VLDevice::startKeepAlive() {
  Core::debugPrint("m_pcOutPipeKeepAlive is %p\n", static_cast<void*>(mPipes.pipe(StreamPipe::keepAlive)));
  if (mPipes.pipe(StreamPipe::keepAlive) == nullptr) {
    return;
  }
  Core::debugPrint("m_pcOutPipeKeepAlive->Handle is %p\n", static_cast<void*>(mPipes.pipe(StreamPipe::keepAlive)->pipeHandle()));
  if (mPipes.pipe(StreamPipe::keepAlive)->pipeHandle() == nullptr) {
    return;
  }
  const ULONG current = m_cKernelDevice != nullptr ? m_cKernelDevice->currentFrame() : IsocStreamState::kNoFrame;
  if (current != IsocStreamState::kNoFrame) {
    IsocKindLock lock(mIsocState, IsocKind::keepAlive);
    mIsocState.nextFrame(IsocKind::keepAlive) = current + IsocStreamState::kLeadFrames;
  }
  for (ULONG i = 0; i < IsocStreamState::kStartRequests; ++i) {
    requestIOKeepAlive();
  }
}

// Tells whether the bus has reached the frame the kind's next request would start at, and if so
// moves that frame on, so that the same lateness is not measured from the old value again.
bool VLDevice::isRenewalLate(IsocKind kind, ULONG current, const char* text) {
  IsocKindLock lock(mIsocState, kind);
  ULONG& next = mIsocState.nextFrame(kind);
  // The signed difference survives a wrap of the frame number: current 0xFFFFFFFE and next 2 give
  // -4, still on time. Current 1000 and next 1000 give 0, which is late and logged as 2 lost
  // frames.
  const LONG diff = static_cast<LONG>(current - next);
  if (diff < 0) {
    return false;
  }
  Core::debugPrint("%s to late current:%d diff:%d NTF:%d lostFrames:%d\n", text, static_cast<int>(current),
                   static_cast<int>(diff), static_cast<int>(next), static_cast<int>(diff + 2));
  // Feedback and keep-alive resume ahead of the bus, while input moves on only from its old frame
  // and may still be behind; its caller stops the stream, and isocAudioRun sets the frame anew.
  next = kind == IsocKind::input ? next + IsocStreamState::kLeadFrames : current + IsocStreamState::kLeadFrames;
  return true;
}

// Runs inside the input completion and sends one successor for the request that completed, which
// keeps the number of queued requests level.
void VLDevice::initNextTransactionIn(bool headered) {
  if (!isocRenewalAllowed() || m_cKernelDevice == nullptr) {
    return;
  }
  const ULONG current = m_cKernelDevice->currentFrame();
  // Without a bus frame lateness cannot be judged, so no successor is sent.
  if (current == IsocStreamState::kNoFrame) {
    return;
  }
  const char* origin = headered ? "initNextTransactionInVostrel" : "initNextTransactionInRegular";
  if (isRenewalLate(IsocKind::input, current, "initNextTransactionIn")) {
    // Registered first: the drain that the stop starts may end before this completion returns.
    m_cKernelDevice->registerStreamingDoneWork(kStreamingDoneRestart, origin);
    stopStreaming(0, origin);
    return;
  }
  headered ? requestIsocInVostrel() : requestIsocIn();
}

void VLDevice::initNextTransactionInRegular() {
  initNextTransactionIn(false);
}

void VLDevice::initNextTransactionInVostrel() {
  initNextTransactionIn(true);
}

// The feedback and keep-alive counterpart, run as a job of the thread bank rather than in the
// completion itself.
void VLDevice::initNextTransactionService(IsocKind kind) {
  if (!isocRenewalAllowed() || m_cKernelDevice == nullptr) {
    return;
  }
  const ULONG current = m_cKernelDevice->currentFrame();
  if (current == IsocStreamState::kNoFrame) {
    return;
  }
  const bool feedback = kind == IsocKind::feedback;
  const char* text = feedback ? "ISOC FEEDBACK CALLBACK" : "initNextTransactionKeepAlive CALLBACK";
  if (isRenewalLate(kind, current, text)) {
    // Unlike late input, which stops the stream on the spot, a late service request leaves the
    // restart to a queued work command.
    m_cKernelDevice->queueWork(kWorkRestartStream,
                               feedback ? "initNextTransactionFeedback" : "initNextTransactionKeepAlive");
    return;
  }
  feedback ? requestIOFeedback() : requestIOKeepAlive();
}

// Counted by evaluateFeedback once a feedback request has been evaluated without a break of the
// stream; isocAudioRun registers it.
void VLDevice::initNextTransactionFeedbackJob(VLDevice* device) {
  device->initNextTransactionService(IsocKind::feedback);
}

// Counted by handleWriteCompletion when a keep-alive request completes and renewal is still
// allowed.
void VLDevice::initNextTransactionKeepAliveJob(VLDevice* device) {
  device->initNextTransactionService(IsocKind::keepAlive);
}
