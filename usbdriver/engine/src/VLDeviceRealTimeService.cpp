// The service entry points of the modes in which the real-time thread, not the completions, drives the stream:
// "isoc in" takes the completed input blocks up to the current bus frame, "isoc out" keeps the clients' period
// clock running from the output buffers.
#include <algorithm>
#include <cstring>

#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "usb/UsbdStatus.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kNoBusFrame = 0xFFFFFFFF;

}  // namespace

void VLDevice::rtsResetService() {
  mRtsLastServiceFrame = 0;
  mOutputReadPosition = 0;
  mRtsServiceLog.clear();
  mRtsNoFileLog.clear();
  mRtsNoInputLog.clear();
}

bool VLDevice::rtsPrepareService(bool force) {
  if (mStream.isStreamingStarted() == 0 || mStream.isSuspended() != 0) {
    mRtsServiceLog.note("VLDevice::rtsPrepareService streaming not started or suspended\n");
    return false;
  }
  if (mStream.hasHardwareFailure() != 0) {
    mRtsServiceLog.note("VLDevice::rtsPrepareService mbDeviceHardwareFailure\n");
    mThreadBank.setRtsFunc(nullptr);
    return false;
  }
  mRtsCurrentFrame = m_cKernelDevice != nullptr ? m_cKernelDevice->currentFrame() : kNoBusFrame;
  if (mRtsCurrentFrame == kNoBusFrame) {
    mRtsServiceLog.note("VLDevice::rtsPrepareService mRtsCurrentFrame is -1\n");
    return false;
  }
  if (mRtsCurrentFrame == mRtsLastServiceFrame && !force) {
    return false;
  }
  mRtsLastServiceFrame = mRtsCurrentFrame;
  if (mpDriverSM == nullptr) {
    return false;
  }
  mRtsServiceLog.clear();
  rtsAttachPendingFiles();
  return true;
}

// Only completed blocks are taken: a block's packet lengths are valid once its transfer has ended, and the
// service, setting the block idle, is then its one decoder. The packets of bus frames not yet ended stay for a
// later pass.
ULONG VLDevice::rtsProcessIsocIn(ULONG& frames) {
  frames = 0;
  ULONG taken = 0;
  for (LONG round = 0; round < kIsocInBlocks; ++round) {
    VLIsocRB* block = mIsocInPool.oldestCompleted();
    if (block == nullptr) {
      if (taken == 0) {
        mRtsNoInputLog.note("VLDevice::rtsProcessIsocIn: no isoc to process\n");
      }
      return taken;
    }
    mRtsNoInputLog.clear();
    const PURB urb = block->getUrb();
    if (urb == nullptr || block->packets() == nullptr) {
      Core::debugPrint("VLDevice::rtsProcessIsocIn: pUrb is NULL\n");
      return taken;
    }
    const ULONG packets = std::min(urb->UrbIsochronousTransfer.NumberOfPackets, block->capacity());
    const ULONG step = block->isPerMicroframe() != 0 ? StreamingParams::kMicroframesPerFrame : 1;
    ULONG processed = block->processedPackets();
    ULONG next = block->startFrame() + processed / step;
    auto possible = static_cast<LONG>(mRtsCurrentFrame - next);
    if (possible == 0) {
      Core::debugPrint("rtsProcessIsocIn iPossibleFrames is 0 while completed cur:%d start:%d proc:%d\n",
                       static_cast<int>(mRtsCurrentFrame), static_cast<int>(block->startFrame()),
                       static_cast<int>(processed));
    }
    IsocPacketList list;
    list.mpBuffer = block->dataBuffer();
    list.mBufferBytes = block->dataBufferSize();
    list.mSlotBytes = rtsInputPacketSlot();
    while (processed < packets && possible >= 1) {
      for (ULONG index = processed; index < processed + step && index < packets; ++index) {
        const USBD_ISO_PACKET_DESCRIPTOR& descriptor = block->packets()[index];
        if (list.mCount < IsocPacketList::kMaxPackets) {
          IsocPacketList::Packet& packet = list.mPackets[list.mCount++];
          packet.mOffset = descriptor.Offset;
          const ULONG length = descriptor.Status == USBD_STATUS_SUCCESS ? descriptor.Length : 0;
          packet.mLength = std::min(length, list.capacityOf(packet));
          list.mTotalLength += packet.mLength;
        }
      }
      processed += step;
      ++taken;
      ++next;
      --possible;
    }
    block->setProcessedPackets(std::min(processed, packets));
    if (list.mCount != 0) {
      frames += rtsIsocInputRegular(list);
    }
    if (block->processedPackets() < packets) {
      return taken;
    }
    block->setIdle(1);
  }
  return taken;
}

// Under the input lock, which the input completions also take.
void VLDevice::rtsServiceIsocIn(VLDevice* device) {
  if (device == nullptr) {
    return;
  }
  IsocKindLock lock(device->mIsocState, IsocKind::input);
  if (!device->rtsPrepareService(false)) {
    return;
  }
  ULONG frames = 0;
  if (device->rtsProcessIsocIn(frames) != 0) {
    device->rtsUpdateStreamingParams();
  }
}

// Forced: the output requests sent back to back within one bus frame are each filled, not only the first.
void VLDevice::rtsProcessIsocOutOnly(VLIsocRB* block, ULONG bytes) {
  if (!rtsPrepareService(true)) {
    // No pass: the request carries silence rather than what an earlier transfer left.
    if (block != nullptr && block->dataBuffer() != nullptr) {
      std::memset(block->dataBuffer(), 0, std::min(bytes, block->dataBufferSize()));
    }
    return;
  }
  ULONG frames = 0;
  rtsProcessIsocOutDirect(block, frames, bytes);
  if (frames != 0) {
    mpDriverSM->inputRing().writeFramesNoOffset(nullptr, nullptr, frames, nullptr);
  }
  rtsUpdateStreamingParams();
}
