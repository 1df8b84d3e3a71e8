// The "bulk audio" service on the real-time thread: input blocks decoded as far as the device has filled them,
// output blocks encoded as far as every ready client has written, and the ZV unit's MIDI bytes merged into the
// output blocks the device plays a few milliseconds from now.
#include <algorithm>
#include <cstring>

#include "CodecBatch.h"
#include "codecs/DmaCodecSets.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "kernel/ClientOutputMixer.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

// The input loop decodes up to this many blocks into the staging buffer before it hands them on,
// so a long run goes out in pieces: 20 new blocks are delivered as 8, 8 and 4.
constexpr ULONG kDeliveryBlocks = 8;
constexpr ULONG kDefaultOutFramesPerBlock = 10;
constexpr ULONG kMidiLeadMs = 4;
constexpr ULONG kMidiWindowStartMs = 5;
constexpr ULONG kMidiWindowEndMs = 8;
// A decoder writes at most one host sample per byte of its block: a delivery group fits the staging buffer.
static_assert(kDeliveryBlocks * BulkAudioRB::kBlockBytes <= VLDevice::kStagingSamples);

}  // namespace

// A submit sequence of 0 marks a slot with nothing to process. The others are compared by the sign
// of their 32-bit difference, so the order survives the counter wrapping: 0xFFFFFFFF minus 2 is -3
// as a LONG, and the slot numbered 0xFFFFFFFF counts as the older. Returns null when no slot
// qualifies.
BulkAudioRB* VLDevice::oldestBulkSlot(BulkAudioRB* slots) {
  BulkAudioRB* oldest = nullptr;
  for (ULONG i = 0; i < kBulkSlots; ++i) {
    const ULONG sequence = slots[i].submitSequence();
    if (sequence != 0 && (oldest == nullptr || static_cast<LONG>(sequence - oldest->submitSequence()) < 0)) {
      oldest = &slots[i];
    }
  }
  return oldest;
}

// A slot still in flight is taken up to its highest received block; a completed one up to the bytes it moved
// (the blocks after those are not delivered), and is then free for the next transfer.
ULONG VLDevice::rtsProcessBulkIn() {
  ULONG processed = 0;
  LONG* const staging = rtsStagingBuffer();
  if (staging == nullptr) {
    return 0;
  }
  CodecBatch batch;
  // The round count bounds the work of one call. Each round takes the oldest slot again; a slot
  // worked through to its end is freed below, which lets the next round reach its successor.
  for (ULONG round = 0; round < kBulkSlots; ++round) {
    BulkAudioRB* slot = oldestBulkSlot(mBulkInRBs);
    if (slot == nullptr || slot->data() == nullptr) {
      Core::debugPrint("VLDevice::rtsProcessBulkIn() pAudioBulkIRP is NULL\n");
      break;
    }
    // mProcessedBlockA keeps the progress between calls, so a transfer that fills slowly is
    // decoded in several passes without a block being taken twice.
    const ULONG from = std::min(slot->mProcessedBlockA, BulkAudioRB::kBlocks);
    ULONG until = 0;
    ULONG received = BulkAudioRB::kBlocks;
    if (slot->isDone()) {
      until = BulkAudioRB::kBlocks;
      // The division drops a partly filled last block. The slot still counts as processed to its
      // end, since until stays at kBlocks and only received limits the decoding.
      received = std::min(slot->transfer().TransferBufferLength, BulkAudioRB::kDataBytes) / BulkAudioRB::kBlockBytes;
    } else {
      // The search runs from the end down to the first unprocessed block, and the highest received
      // one vouches for those below it. If nothing new has arrived, until stays 0 and the decode
      // loop does not run.
      for (ULONG index = BulkAudioRB::kBlocks; index > from; --index) {
        if (slot->blockReceived(index - 1)) {
          until = index;
          break;
        }
      }
    }
    if (until == BulkAudioRB::kBlocks && from == 0) {
      Core::debugPrint(
          "*************** rtsProcessBulkIn iProcessBlockUntil == BULK_AUDIO_PACKETS && "
          "pAudioBulkIRP->mProcessedBlockA == 0\n");
    }
    const DmaCodecFn decoder = mDmaDecoder;
    const ULONG framesPerBlock = mRtsBulkInFramesPerBlock;
    LONG* destination = staging;
    ULONG frames = 0;
    ULONG grouped = 0;
    for (ULONG index = from; index < std::min(until, received); ++index) {
      if (decoder != nullptr) {
        batch.begin();
        DmaCodecArgs args{};
        args.mpSource = slot->block(index);
        args.mpDestination = destination;
        // The decoder returns how far it has advanced in the staging buffer, so the blocks of a
        // group lie there without gaps.
        destination += decoder(&args);
      }
      frames += framesPerBlock;
      // A group is also closed at the last available block; otherwise a remainder of fewer than 8
      // blocks would be decoded but not delivered.
      if (++grouped == kDeliveryBlocks || index + 1 == std::min(until, received)) {
        rtsDeliverInput(staging, frames, nullptr);
        processed += grouped;
        destination = staging;
        frames = 0;
        grouped = 0;
      }
    }
    // The maximum keeps the mark from falling back to 0 when no new block was found.
    slot->mProcessedBlockA = std::max(from, until);
    // Later slots hold later audio, so the pass stops at the first slot that is not yet worked
    // through.
    if (until != BulkAudioRB::kBlocks) {
      break;
    }
    slot->freeForSubmission();
  }
  return processed;
}

void VLDevice::encodeBulkBlock(UCHAR* block) {
  const ULONG framesPerBlock = mRtsBulkOutFramesPerBlock;
  const ULONG channels =
      clampChannels(m_cKernelDevice != nullptr ? m_cKernelDevice->deviceSettings().mChannels.mOutChannels : 0);
  const DmaCodecFn encoder = dmaEncoder();
  // The product is widened before the comparison with the mix buffer's size, so it is the mix
  // buffer's bound that decides and not a truncated product.
  if (mpOutputHostBuffer == nullptr || encoder == nullptr || channels == 0 ||
      std::size_t{framesPerBlock} * channels > kOutputHostSamples) {
    // Silence stops short of the MIDI byte, because rtsProcessBulkOutMIDI may already have put a
    // byte into this block ahead of the audio.
    std::memset(block, 0, BulkAudioRB::kMidiByteOffset);
    return;
  }
  // The mix is taken at mOutputReadPosition, which this method leaves alone; rtsProcessBulkOut
  // moves it on after each block.
  mixClientOutputs(mAttachedClients, mpOutputHostBuffer, nullptr, mOutputReadPosition, framesPerBlock, channels,
                   mpMasterFile, nullptr);
  scanOutputPeaks(mpOutputHostBuffer, channels, framesPerBlock);
  DmaCodecArgs args{};
  args.mpSource = mpOutputHostBuffer;
  args.mpDestination = block;
  // The carry lives in the device because the encoder continues it from one block to the next;
  // bulkAudioRun sets it to 0 for a new stream.
  args.mpCarry = &mDmaEncoderCarry;
  encoder(&args);
}

ULONG VLDevice::rtsProcessBulkOut() {
  // The value divides the frames ahead further down, so it must not be zero.
  if (mRtsBulkOutFramesPerBlock == 0) {
    Core::debugPrint("ALERT mRtsBulkOutFramesPerBlock==0\n");
    mRtsBulkOutFramesPerBlock = kDefaultOutFramesPerBlock;
  }
  // A unit with an OUT endpoint of its own sends its MIDI there.
  if (!mZv.hasMidiOutEndpoint()) {
    rtsProcessBulkOutMIDI();
  }
  ULONG filled = 0;
  ULONG frames = 0;
  CodecBatch batch;
  for (ULONG round = 0; round < kBulkSlots; ++round) {
    BulkAudioRB* slot = oldestBulkSlot(mBulkOutRBs);
    if (slot == nullptr || slot->data() == nullptr) {
      Core::debugPrint("VLDevice::rtsProcessBulkOut() pAudioBulkIRP is NULL\n");
      break;
    }
    LONG least = 0;
    LONG ready = 0;
    rtsGetFramesAhead(least, ready, mOutputReadPosition);
    // Only whole blocks count: with 10 frames per block, 64 frames ahead give 6 blocks and the
    // other 4 frames wait. A client that is behind makes least negative, which gives none.
    const ULONG aheadBlocks = least > 0 ? static_cast<ULONG>(least) / mRtsBulkOutFramesPerBlock : 0;
    const ULONG from = std::min(slot->mProcessedBlockA, BulkAudioRB::kBlocks);
    // A slot whose transfer has completed is run through to its end even if the clients have not
    // written that far. The read position thereby keeps step with the device, and the slot can be
    // used again.
    const ULONG until = slot->isDone() ? BulkAudioRB::kBlocks : std::min(from + aheadBlocks, BulkAudioRB::kBlocks);
    if (until == BulkAudioRB::kBlocks && from == 0) {
      Core::debugPrint(
          "*************** rtsProcessBulkOut: iProcessBlockUntil == BULK_AUDIO_PACKETS && "
          "pAudioBulkIRP->mProcessedBlockA == 0\n");
    }
    for (ULONG index = from; index < until; ++index) {
      batch.begin();
      encodeBulkBlock(slot->block(index));
      ++filled;
      // The position moves with each block, so the next round measures the frames ahead from the
      // new place.
      mOutputReadPosition = mOutputReadPosition + mRtsBulkOutFramesPerBlock;
      frames += mRtsBulkOutFramesPerBlock;
    }
    slot->mProcessedBlockA = std::max(from, until);
    if (until != BulkAudioRB::kBlocks) {
      break;
    }
    slot->freeForSubmission();
  }
  rtsProcessVirtualWdmIO(static_cast<LONG>(frames));
  return filled;
}

// Places MIDI by block position instead of by audio progress: it estimates which block the device
// will reach a few milliseconds from now and fills from there, across slots if needed. Until the
// first output transfer of a run has completed there is no reference point, and nothing is
// written.
void VLDevice::rtsProcessBulkOutMIDI() {
  const ULONG last = mLastCompletedOutSequence.load();
  if (last == 0) {
    return;
  }
  // Unsigned subtraction followed by the signed cast gives the right distance even when the frame
  // counter has wrapped.
  auto ahead = static_cast<LONG>(mRtsCurrentFrame - mLastCompletionFrame.load());
  if (ahead < 0) {
    Core::debugPrint("rtsProcessBulkOutMIDI iUSBFramesAhead < 0 (%d)\n", static_cast<int>(ahead));
    ahead = 0;
  }
  const ULONG perSecond = mBulkOutBlocksPerSecond;
  // Example: 2 frames since the last completion and 4800 blocks a second give (2 + 4) * 4800 /
  // 1000 = 28 blocks of lead. The quotient by kBlocks picks the transfer after the last completed
  // one, the remainder the block inside it.
  const ULONG lead = (static_cast<ULONG>(ahead) + kMidiLeadMs) * perSecond / 1000;
  ULONG target = last + 1 + lead / BulkAudioRB::kBlocks;
  ULONG first = lead % BulkAudioRB::kBlocks;
  // Both bounds are block numbers counted from the start of the target transfer. At 4800 blocks a
  // second they lie 24 and 38 blocks past first.
  ULONG lower = perSecond * kMidiWindowStartMs / 1000 + first;
  ULONG upper = perSecond * kMidiWindowEndMs / 1000 + first;
  for (ULONG round = 0; round < kBulkSlots; ++round) {
    BulkAudioRB* slot = nullptr;
    for (BulkAudioRB& each : mBulkOutRBs) {
      if (each.inFlightSequence() == target && each.data() != nullptr) {
        slot = &each;
      }
    }
    if (slot == nullptr) {
      return;
    }
    // mNextMidiBlock remembers where the previous call stopped in this slot, so a block that
    // already carries a MIDI byte is not overwritten.
    ULONG index = std::max(slot->mNextMidiBlock, first);
    bool sent = false;
    // Blocks below lower are always filled. Between lower and upper the loop goes on only while
    // the last byte request was met, so a burst may run further ahead but idle blocks are not
    // fixed early. A block the packet pattern skips leaves sent as it was and does not end the
    // burst.
    while (index < BulkAudioRB::kBlocks && (index < lower || (index < upper && sent))) {
      UCHAR& byte = slot->block(index)[BulkAudioRB::kMidiByteOffset];
      if (mZv.packetPattern().next() == 0) {
        byte = BulkAudioRB::kNoMidiByte;
      } else {
        UCHAR midi = BulkAudioRB::kNoMidiByte;
        sent = mZv.takeMidiOutByte(midi);
        // Every block passed gets a definite value, so a byte left from the buffer's earlier use
        // is not played again.
        byte = sent ? midi : BulkAudioRB::kNoMidiByte;
      }
      ++index;
    }
    // With its last block written the slot has no room for MIDI, and clearing the sequence keeps
    // later calls from finding it.
    if (index >= BulkAudioRB::kBlocks) {
      slot->clearInFlightSequence();
    }
    slot->mNextMidiBlock = index;
    if (index >= lower) {
      return;
    }
    ++target;
    first = 0;
    // The loop can end below lower only at the end of the slot, so lower is past kBlocks here.
    // Both bounds are then moved into the numbering of the next transfer, which is filled from its
    // block 0.
    if (lower >= BulkAudioRB::kBlocks) {
      lower -= BulkAudioRB::kBlocks;
      upper -= BulkAudioRB::kBlocks;
    } else {
      Core::debugPrint("ASSERT processedBlock:%d blockMin:%d\n", static_cast<int>(index), static_cast<int>(lower));
      lower = 0;
      upper = 0;
    }
  }
}

void VLDevice::rtsServiceBulkOutBulkIn(VLDevice* device) {
  if (device == nullptr) {
    Core::debugPrint("rtsServiceBulkOutBulkIn - pContext is NULL\n");
    return;
  }
  if (!device->rtsPrepareService(true)) {
    Core::debugPrint("rtsServiceBulkOutBulkIn - self->rtsPrepareService(&pAudioSMIn) failed\n");
    return;
  }
  const ULONG out = device->rtsProcessBulkOut();
  const ULONG in = device->rtsProcessBulkIn();
  // The streaming parameters are updated only when at least one block was moved in either
  // direction.
  if (out != 0 || in != 0) {
    device->rtsUpdateStreamingParams();
  }
}
