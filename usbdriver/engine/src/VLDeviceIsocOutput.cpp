// The isochronous output requests: frames per packet from the frame pattern, each packet held to the endpoint's
// packet size and the request to its block's buffer, the buffer filled from the clients' output rings by the
// real-time service (plain or headered packets) under the output lock, then sent.
#include "engine/KernelDeviceLink.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

void putBigEndian(UCHAR* at, ULONG value) {
  at[0] = static_cast<UCHAR>(value >> 24);
  at[1] = static_cast<UCHAR>(value >> 16);
  at[2] = static_cast<UCHAR>(value >> 8);
  at[3] = static_cast<UCHAR>(value);
}

}  // namespace

// Under the output lock: the frames of each packet, the headered counters, and the frame moved on.
bool VLDevice::planIsocOutput(IsocOutputPlan& plan, bool headered) {
  const ULONG frameSize = mFramePattern.outputFrameSize();
  const ULONG header = headered ? IsocStreamState::kHeaderedOutBytes : 0;
  const ULONG maxPacket = VLIsocRB::readPacketSize(mPipes.pipe(StreamPipe::isocOut));
  const ULONG perFrame = isocPacketsPerFrame(mPipes.pipe(StreamPipe::isocOut));
  // A packet that serves several microframes carries the pattern's counts of all of them.
  const ULONG entriesPerPacket = mbHighSpeed != 0 ? 8 / perFrame : 1;
  // A headered stream without output channels still sends its headers: the frame counts and the counter.
  if ((frameSize == 0 && !headered) || maxPacket < header || (!headered && maxPacket == 0)) {
    return false;
  }
  const ULONG maxFrames = frameSize != 0 ? (maxPacket - header) / frameSize : 0xFF;
  // One read of the heart beat sizes and schedules the request.
  const ULONG heartBeat = mStreamingParams.heartBeatMs();
  const ULONG wanted = heartBeat * perFrame;
  plan.packets = wanted < plan.block->capacity() ? wanted : plan.block->capacity();
  ULONG64 total = 0;
  for (ULONG i = 0; i < plan.packets; ++i) {
    ULONG frames = 0;
    for (ULONG e = 0; e < entriesPerPacket; ++e) {
      frames += mFramePattern.nextOutFrames();
    }
    frames = frames < maxFrames ? frames : maxFrames;
    plan.frames[i] = frames;
    plan.lengths[i] = frames * frameSize + header;
    if (headered) {
      mHeadedOutputCounter += frames;
      plan.counters[i] = mHeadedOutputCounter;
    }
    total += plan.lengths[i];
  }
  mIsocState.nextFrame(IsocKind::output) += heartBeat;
  return total <= plan.block->dataBufferSize();
}

bool VLDevice::requestIsocOut(ULONG token, bool outputOnly) {
  const char* who = outputOnly ? "VLDevice::requestIsocOut_Only()" : "VLDevice::requestIsocOut()";
  if (mStream.isStreamingStarted() == 0 || mStream.isSuspended() != 0 || m_cKernelDevice == nullptr) {
    return false;
  }
  if (mPipes.pipe(StreamPipe::isocOut) == nullptr) {
    Core::debugPrint(outputOnly ? "requestIsocOut_Only m_pcOutPipe is NULL\n" : "requestIsocOut m_pcOutPipe is NULL\n");
    return false;
  }
  const LONG outstanding =
      InterlockedCompareExchange(&mStreamingParams.mOutstanding[static_cast<ULONG>(IsocKind::output)], 0, 0);
  if (outstanding > mStreamingParams.mStreamingOMax) {
    return false;
  }
  const bool headered = !outputOnly && spanholtGeneration() == 1;
  IsocOutputPlan plan;
  bool fits = false;
  {
    IsocKindLock lock(mIsocState, IsocKind::output);
    plan.frame = mIsocState.nextFrame(IsocKind::output);
    plan.block = mIsocOutPool.claimForWrite(plan.frame);
    if (plan.block == nullptr) {
      // The slot stays empty: the requests that follow keep their frames.
      mIsocState.nextFrame(IsocKind::output) += mStreamingParams.heartBeatMs();
    }
    fits = plan.block != nullptr && planIsocOutput(plan, headered);
    if (fits) {
      fillIsocOutput(token, plan, outputOnly, headered);
    }
  }
  if (plan.block == nullptr) {
    // The refill ends here: without a block no later call can send either.
    if (mIsocState.mNoFreeBlock[static_cast<ULONG>(IsocKind::output)].take()) {
      Core::debugPrint("%s no free-irp found\n", who);
    }
    return false;
  }
  if (!fits) {
    if (mIsocState.mOutPacketErrors.take()) {
      Core::debugPrint("%s request does not fit its buffer or the endpoint\n", who);
    }
    plan.block->unuse();
    keepIsocOutputFrame(plan.frame);
    return false;
  }
  if (!plan.block->prepareIsocWrite(plan.frame, plan.packets, plan.lengths, mPipes.pipe(StreamPipe::isocOut))) {
    plan.block->unuse();
    keepIsocOutputFrame(plan.frame);
    return false;
  }
  plan.block->setIdle(0);
  if (!sendIsocBlock(*plan.block, outputOnly ? IsocRoutine::writePure : IsocRoutine::writeCallback,
                     IsocKind::output)) {
    if (isocOutputLate(plan.frame, outputOnly)) {
      return false;
    }
    // A request the stack refused is output lost: the first of a run always prints.
    if (InterlockedExchange(&mIsocState.mOutErrorsBefore, 1) == 0 || mIsocState.mOutPacketErrors.take()) {
      Core::debugPrint("%s request for frame %u refused by the USB stack\n", who, static_cast<unsigned>(plan.frame));
    }
    keepIsocOutputFrame(plan.frame);
    return false;
  }
  return true;
}

// A refused request whose start frame the bus has reached came too late: the output queue has fallen behind the
// bus, and every request for a frame after it would be late as well. As a late renewal of input does, it stops the
// stream, which starts again once its requests are back. True when the request was late; a stream that another
// late request has stopped meanwhile is left as it is.
bool VLDevice::isocOutputLate(ULONG frame, bool outputOnly) {
  const ULONG current = m_cKernelDevice->currentFrame();
  if (current == IsocStreamState::kNoFrame) {
    return false;
  }
  const LONG diff = static_cast<LONG>(current - frame);
  if (diff < 0) {
    return false;
  }
  if (!isocRenewalAllowed()) {
    return true;
  }
  const char* origin = outputOnly ? "requestIsocOut_Only" : "requestIsocOut";
  Core::debugPrint("%s to late current:%d diff:%d NTF:%d lostFrames:%d\n", origin, static_cast<int>(current),
                   static_cast<int>(diff), static_cast<int>(frame), static_cast<int>(diff + 2));
  // Registered first: the drain that the stop starts may end before this request's caller returns.
  m_cKernelDevice->registerStreamingDoneWork(kStreamingDoneRestart, origin);
  stopStreaming(0, origin);
  return true;
}

// A request that was not sent leaves the next output frame where it was, unless a completion has moved the
// stream on since.
void VLDevice::keepIsocOutputFrame(ULONG frame) {
  IsocKindLock lock(mIsocState, IsocKind::output);
  ULONG& next = mIsocState.nextFrame(IsocKind::output);
  if (next == frame + mStreamingParams.heartBeatMs()) {
    next = frame;
  }
}

void VLDevice::fillIsocOutput(ULONG, const IsocOutputPlan& plan, bool outputOnly, bool headered) {
  VLIsocRB& block = *plan.block;
  if (headered) {
    UCHAR* packet = block.dataBuffer();
    for (ULONG i = 0; i < plan.packets; ++i) {
      packet[0] = static_cast<UCHAR>(plan.frames[i]);
      putBigEndian(packet + 2, plan.counters[i]);
      rtsFillHeaderedPacket(packet, plan.lengths[i]);
      packet += plan.lengths[i];
    }
    return;
  }
  ULONG total = 0;
  for (ULONG i = 0; i < plan.packets; ++i) {
    total += plan.lengths[i];
  }
  if (outputOnly) {
    rtsProcessIsocOutOnly(&block, total);
    return;
  }
  ULONG frames = 0;
  rtsProcessIsocOutDirect(&block, frames, total);
}
