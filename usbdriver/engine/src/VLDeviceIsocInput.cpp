// The device side of one completed input request, under the input lock: its packets checked against the frame
// pattern (and repaired), then decoded into the staging buffer, at most its 16384 host samples.
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "usb/UsbdStatus.h"

namespace {

// The packet list of a completed read: lengths bounded by the slot, errored packets empty.
void listPackets(const VLIsocRB& block, ULONG slot, IsocPacketList& packets) {
  const _URB_ISOCH_TRANSFER& request = block.getUrb()->UrbIsochronousTransfer;
  const ULONG count = request.NumberOfPackets < block.capacity() ? request.NumberOfPackets : block.capacity();
  packets.mpBuffer = block.dataBuffer();
  packets.mBufferBytes = block.dataBufferSize();
  packets.mSlotBytes = slot;
  packets.mCount = count < IsocPacketList::kMaxPackets ? count : IsocPacketList::kMaxPackets;
  for (ULONG i = 0; i < packets.mCount; ++i) {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = request.IsoPacket[i];
    IsocPacketList::Packet& entry = packets.mPackets[i];
    entry.mOffset = i * slot;
    const ULONG received = packet.Status == USBD_STATUS_SUCCESS ? packet.Length : 0;
    entry.mLength = received < packets.capacityOf(entry) ? received : packets.capacityOf(entry);
  }
}

}  // namespace

void VLDevice::deliverIsocInput(ULONG, VLIsocRB& block, bool headered) {
  IsocPacketList packets;
  listPackets(block, VLIsocRB::readPacketSize(mpIsocInPipe), packets);
  ULONG received[IsocPacketList::kMaxPackets];
  for (ULONG i = 0; i < packets.packetCount(); ++i) {
    received[i] = packets.mPackets[i].mLength;
  }
  const ULONG frameSize = mFramePattern.inputFrameSize();
  IsocKindLock lock(mIsocState, IsocKind::input);
  if (headered) {
    mFramePattern.isocReadCompleteVostrel1(packets, mIsocState.mIsocInNumErrors);
  } else {
    mIsocState.mIsocInNumErrors = mFramePattern.isocReadCompleteRegular(packets, mIsocState.mIsocInNumErrors);
  }
  const ULONG header = headered ? VLFramePatternObserver::kHeaderBytes : 0;
  constexpr ULONG kStagingBytes = kDmaAudioInBytes;
  ULONG written = 0;
  for (ULONG i = 0; i < packets.packetCount(); ++i) {
    ULONG length = packets.mPackets[i].mLength;
    if (headered) {
      // The header's count may claim more than arrived: only received bytes are samples.
      const ULONG arrived = received[i] > header ? received[i] - header : 0;
      if (length > arrived && frameSize != 0) {
        length = arrived - arrived % frameSize;
      }
    }
    if (mIsoInDecoder == nullptr || mpDMAAudioInBuffer == nullptr || length == 0) {
      continue;
    }
    const IsoCodecArgs args{mpDMAAudioInBuffer + written, packets.mpBuffer + packets.mPackets[i].mOffset + header,
                            length, kStagingBytes - written};
    written += mIsoInDecoder(&args) * static_cast<ULONG>(sizeof(LONG));
  }
  mIsocState.mInputStagedSamples = written / static_cast<ULONG>(sizeof(LONG));
}
