// The input half of the real-time service: decoded input routed, filtered and metered in the staging buffer,
// then appended to the shared input ring, and the period services that follow every delivery.
#include <algorithm>

#include "CodecBatch.h"

#include "codecs/DmaCodecHooks.h"
#include "devices/DeviceNames.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "frame/VlDriverSM.h"
#include "platform/Interlocked.h"
#include "records/DeviceSettings.h"
#include "usb/UsbdStatus.h"
#include "vncore/Trace.h"

namespace {

constexpr ULONG kFpuScratchBytes = 528;
constexpr ULONG kHeaderedSampleOffset = 6;
constexpr USHORT kV14OldRelease = 0x0100;
constexpr ULONG kV14FixedFirmware = 0x01050100;
constexpr NTSTATUS kV14FailureStatus = static_cast<NTSTATUS>(0xC000009C);

// The save hook runs before the first filter of a delivery and the restore hook at its end, once each.
class FpuBatch {
 public:
  FpuBatch() = default;
  ~FpuBatch() {
    if (mbSaved) {
      restoreFpuState(mScratch);
    }
  }
  FpuBatch(const FpuBatch&) = delete;
  FpuBatch& operator=(const FpuBatch&) = delete;

  void begin() {
    if (!mbSaved) {
      saveFpuState(mScratch);
      mbSaved = true;
    }
  }

 private:
  alignas(16) UCHAR mScratch[kFpuScratchBytes];
  bool mbSaved = false;
};

}  // namespace

ULONG VLDevice::rtsDeliverInput(LONG* samples, ULONG frames, const UCHAR* extra) {
  if (mpDriverSM == nullptr || samples == nullptr) {
    return 0;
  }
  AudioSMView& sm = mpDriverSM->inputRing();
  const ULONG channels = sm.getChannelCount();
  if (!sm.isAttached() || channels == 0) {
    return 0;
  }
  frames = std::min({frames, kStagingSamples / channels, sm.geometry().mRingFrames});
  const ULONG count = frames * channels;
  if (mInputRoute.mMode != ChannelRoute::kOff) {
    // A copy per delivery: the map's entries may change under it, the record's buffer fields are the pass's own.
    ChannelRoute route = mInputRoute;
    route.mChannels = channels;
    route.mFrames = frames;
    route.mpData = samples;
    route.apply();
  }
  FpuBatch fpu;
  for (ULONG filter = 0; filter < 2; ++filter) {
    const VnQuadPoleFilterFn run = mpRiaaFilterFns[filter];
    const ULONG first = filter * 2;
    if (run == nullptr || channels < first + 2) {
      continue;
    }
    fpu.begin();
    mRiaaFilters[filter].mpSource = samples + first;
    mRiaaFilters[filter].mpDestination = samples + first;
    // The filter runs count / channels frames from its first sample: the pair's sample in the last frame is the
    // last it reads.
    mRiaaFilters[filter].mCount = static_cast<std::int32_t>(count);
    run(&mRiaaFilters[filter]);
  }
  scanInputPeaks(samples, channels, frames);
  sm.writeFramesNoOffset(samples, nullptr, frames, extra);
  return frames;
}

ULONG VLDevice::rtsDeliverStagedInput(ULONG frames) {
  const ULONG delivered = rtsDeliverInput(rtsStagingBuffer(), frames, nullptr);
  rtsAttachPendingFiles();
  rtsUpdateStreamingParams();
  return delivered;
}

// Every packet's bytes are held to its slot (after headerBytes) and the converters to what the staging buffer
// still holds; answers the samples decoded.
ULONG VLDevice::rtsDecodePackets(const IsocPacketList& packets, ULONG headerBytes) {
  if (mIsoInDecoder == nullptr || mpDMAAudioInBuffer == nullptr || packets.mpBuffer == nullptr) {
    return 0;
  }
  LONG* destination = rtsStagingBuffer();
  ULONG samples = 0;
  CodecBatch batch;
  batch.begin();
  for (ULONG index = 0; index < packets.packetCount() && samples < kStagingSamples; ++index) {
    const IsocPacketList::Packet& packet = packets.mPackets[index];
    const ULONG slot = packets.capacityOf(packet);
    if (slot <= headerBytes) {
      continue;
    }
    const IsoCodecArgs args{destination + samples, packets.mpBuffer + packet.mOffset + headerBytes,
                            std::min(packet.mLength, slot - headerBytes),
                            (kStagingSamples - samples) * static_cast<ULONG>(sizeof(LONG))};
    samples += std::min<ULONG>(mIsoInDecoder(&args), kStagingSamples - samples);
  }
  return samples;
}

ULONG VLDevice::rtsIsocInputRegular(IsocPacketList& packets) {
  mIsocInNumErrors = mFramePattern.isocReadCompleteRegular(packets, mIsocInNumErrors);
  ULONG frames = 0;
  const ULONG samples = rtsDecodePackets(packets, 0);
  const ULONG channels = mpDriverSM != nullptr ? mpDriverSM->inputRing().getChannelCount() : 0;
  if (samples != 0 && channels != 0) {
    frames = rtsDeliverInput(rtsStagingBuffer(), samples / channels, nullptr);
  }
  if (mIsocInNumErrors > kMaxPatternErrors) {
    rtsActOnPatternErrors();
  }
  return frames;
}

// Only Trellis-compatible devices and V14 give up a stream for its pattern errors, once per stream: a stopped
// stream is not stopped again by the completions still on their way.
void VLDevice::rtsActOnPatternErrors() {
  const bool v14 = identity().is(DeviceKeys::V14);
  if (!isTrellisCompatible() && !v14) {
    return;
  }
  if (hasDigitalInput() && mIsocInNumErrors <= kMaxPatternErrorsDigital) {
    return;
  }
  if (mStream.isStreamingStarted() == 0) {
    return;
  }
  stopStreaming(0, "VLDevice::rtsIsocInputRegular");
  if (v14 && mDeviceDescriptor.bcdDevice == kV14OldRelease && (mFirmwareVersion & ~0xFFu) < kV14FixedFirmware) {
    onHardwareDeviceFailure(kV14FailureStatus);
    if (m_cKernelDevice != nullptr) {
      m_cKernelDevice->queueWork(kWorkCallReplug, "rtsIsocInputRegular");
    }
    return;
  }
  irqlOnStreamBroken("VLDevice::rtsIsocInput");
}

ULONG VLDevice::rtsIsocInputVostrel(IsocPacketList& packets, const ULONG* received) {
  mFramePattern.isocReadCompleteVostrel1(packets, mIsocInNumErrors);
  if (received != nullptr) {
    // A header may claim more frames than arrived: only whole frames of the received bytes are samples.
    const ULONG frameSize = mFramePattern.inputFrameSize();
    for (ULONG index = 0; index < packets.packetCount(); ++index) {
      const ULONG arrived = received[index] > kHeaderedSampleOffset ? received[index] - kHeaderedSampleOffset : 0;
      ULONG& length = packets.mPackets[index].mLength;
      if (length > arrived && frameSize != 0) {
        length = arrived - arrived % frameSize;
      }
    }
  }
  ULONG frames = 0;
  const ULONG samples = rtsDecodePackets(packets, kHeaderedSampleOffset);
  const ULONG channels = mpDriverSM != nullptr ? mpDriverSM->inputRing().getChannelCount() : 0;
  if (samples != 0 && channels != 0) {
    frames = rtsDeliverInput(rtsStagingBuffer(), samples / channels, nullptr);
  }
  if (mIsocInNumErrors > kMaxPatternErrors && mStream.isStreamingStarted() != 0) {
    Core::debugPrint("rtsIsocInputVostrel ISOC mIsocInNumErrors:%d > MAX:%d\n", static_cast<int>(mIsocInNumErrors),
                     static_cast<int>(kMaxPatternErrors));
    stopStreaming(0, "VLDevice::rtsIsocInputVostrel");
  }
  return frames;
}

namespace {

// The packets of a completed block from its descriptors: each held to the pipe's packet slot and the buffer, an
// errored packet empty; received keeps the bytes each packet brought.
void listPackets(const VLIsocRB& block, ULONG slot, IsocPacketList& list, ULONG* received) {
  list.mpBuffer = block.dataBuffer();
  list.mBufferBytes = block.dataBufferSize();
  list.mSlotBytes = slot;
  list.mCount = 0;
  list.mTotalLength = 0;
  const ULONG packets = std::min(block.getUrb()->UrbIsochronousTransfer.NumberOfPackets, block.capacity());
  for (ULONG index = 0; index < packets && list.mCount < IsocPacketList::kMaxPackets; ++index) {
    const USBD_ISO_PACKET_DESCRIPTOR& descriptor = block.packets()[index];
    IsocPacketList::Packet& packet = list.mPackets[list.mCount];
    packet.mOffset = descriptor.Offset;
    const ULONG length = descriptor.Status == USBD_STATUS_SUCCESS ? descriptor.Length : 0;
    packet.mLength = std::min(length, list.capacityOf(packet));
    received[list.mCount++] = packet.mLength;
    list.mTotalLength += packet.mLength;
  }
}

}  // namespace

// The bytes a read packet of the input pipe may hold; the block's slot without a pipe.
ULONG VLDevice::rtsInputPacketSlot() const {
  const ULONG slot = VLIsocRB::readPacketSize(mPipes.pipe(StreamPipe::isocIn));
  return slot != 0 && slot <= VLIsocRB::kPacketSlotBytes ? slot : VLIsocRB::kPacketSlotBytes;
}

void VLDevice::rtsProcessIsocInWithRB(VLIsocRB* block) {
  if (block == nullptr || block->getUrb() == nullptr || block->packets() == nullptr) {
    Core::debugPrint("VLDevice::rtsProcessIsocInWithRB: pUrb is NULL\n");
    return;
  }
  IsocPacketList list;
  ULONG received[IsocPacketList::kMaxPackets];
  listPackets(*block, rtsInputPacketSlot(), list, received);
  rtsIsocInputRegular(list);
  block->setIdle(1);
}

void VLDevice::rtsProcessIsocInWithRBVostrel(VLIsocRB* block) {
  if (block == nullptr || block->getUrb() == nullptr || block->packets() == nullptr) {
    Core::debugPrint("VLDevice::rtsProcessIsocInWithRBVostrel: pUrb is NULL\n");
    return;
  }
  IsocPacketList list;
  ULONG received[IsocPacketList::kMaxPackets];
  listPackets(*block, rtsInputPacketSlot(), list, received);
  rtsIsocInputVostrel(list, received);
  block->setIdle(1);
}

// The request routines read the heart beat once each and size their requests from it.
void VLDevice::rtsUpdateStreamingParams() {
  if (mpDriverSM != nullptr) {
    if (m_cKernelDevice != nullptr) {
      m_cKernelDevice->servicePeriod(*this, mpDriverSM->inputRing());
    } else {
      rtsSignalReadyFiles(mpDriverSM->inputRing());
    }
  }
  if (m_cKernelDevice == nullptr) {
    return;
  }
  PerformanceMode& performance = m_cKernelDevice->deviceSettings().mPerformance;
  const ULONG len = performance.mUsbLen;
  const ULONG heartBeat = mStreamingParams.mUSBHeartBeatTimeMS;
  if (len != heartBeat) {
    if (len >= StreamingParams::kMinHeartBeatMs && len <= StreamingParams::kMaxHeartBeatMs) {
      Core::debugPrint("mStreamingParams.mUSBHeartBeatTimeMS changed to :%d(%d) MS\n", static_cast<int>(len),
                       static_cast<int>(mStreamingParams.mPacketsPerRequest));
      mStreamingParams.setHeartBeatMs(len);
    } else {
      // A value the stream cannot take: the setting gets the one in force back.
      performance.setUsbLen(heartBeat);
      mStreamingParams.setHeartBeatMs(heartBeat);
    }
    Core::debugPrint("mStreamingParams.mUSBHeartBeatTimeMS changed to :%d(%d) MS\n",
                     static_cast<int>(mStreamingParams.mUSBHeartBeatTimeMS),
                     static_cast<int>(mStreamingParams.mPacketsPerRequest));
  }
  const auto num = static_cast<LONG>(performance.mUsbNum);
  if (num != mStreamingParams.mStreamingOMax) {
    if (num >= StreamingParams::kMinOutputsInFlight && num <= StreamingParams::kMaxOutputsInFlight) {
      InterlockedExchange(&mStreamingParams.mStreamingOMax, num);
      Core::debugPrint("mStreamingParams.mStreamingOMax changed to :%d\n", static_cast<int>(num));
    } else {
      performance.setUsbNum(static_cast<ULONG>(mStreamingParams.mStreamingOMax));
    }
  }
}
