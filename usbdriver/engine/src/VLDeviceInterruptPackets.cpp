// The packets of the interrupt streams: input transfers decoded into the staging buffer and delivered, output
// transfers filled from the clients' rings. Every count the device sends is held to the packet it came in, the
// bytes received and the staging buffer.
#include <algorithm>
#include <cstring>

#include "CodecBatch.h"
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "frame/VlDriverSM.h"
#include "kernel/ClientOutputMixer.h"
#include "vncore/Trace.h"

namespace {

// Byte 0 of a headered packet is its frame count; the private words, one ULONG per frame, start at
// byte 4.
constexpr ULONG kPrivateWordsOffset = 4;
constexpr ULONG kBlockBytes = 512;
// A block decoder writes at most one host sample per byte of its block.
constexpr ULONG kMaxBlockSamples = kBlockBytes;
// The headered input copies one ULONG of private data per frame, so the size of its buffer is tied
// to the staging buffer at compile time.
static_assert(VLDevice::kPrivateDataInBytes >= VLDevice::kStagingSamples * sizeof(LONG));

}  // namespace

// The packets of the received bytes only, each of the expected size; a packet's frame count n is held to the
// frames per packet, to the private words that fit the head, to the samples the packet holds and to the staging
// buffer.
void VLDevice::interruptInpEventHeadered(ULONG, AudioInterruptRB& block, NTSTATUS status) {
  // A failed transfer is not replaced: the handler returns without interruptAudioIn(), and reports
  // the stream as broken if it is marked as started.
  if (status != STATUS_SUCCESS) {
    Core::debugPrint("VLDevice::interruptInpEvent IRP status is:%08X\n", static_cast<unsigned>(status));
    if (mStream.isStreamingStarted() != 0) {
      irqlOnStreamBroken("VLDevice::interruptInpEvent");
    }
    return;
  }
  LONG* const staging = rtsStagingBuffer();
  if (mpDriverSM == nullptr || staging == nullptr || mpPrivateDataInBuffer == nullptr || mIsoInDecoder == nullptr) {
    Core::debugPrint("VLDevice::interruptInpEvent mIsoInDecoder:%p pAudioSMIn:%p\n",
                     reinterpret_cast<void*>(mIsoInDecoder), static_cast<void*>(mpDriverSM));
    // The received data is dropped, but the next transfer is still sent, so that input goes on
    // once the missing parts are there.
    interruptAudioIn();
    return;
  }
  {
    // The lock covers the decoding into the shared staging and private buffers and their delivery.
    // It is released before interruptAudioIn() sends the next transfer.
    IsocKindLock lock(mIsocState, IsocKind::input);
    const ULONG channels = mpDriverSM->inputRing().getChannelCount();
    const ULONG packetBytes = block.expectedEndpointBytes();
    // Without a frame size in the format, four bytes per channel are taken: 2 channels give 8
    // bytes.
    const ULONG frameBytes = mInputFormat.mBytesPerFrame != 0 ? mInputFormat.mBytesPerFrame : channels * 4;
    const ULONG received = std::min(block.transfer().TransferBufferLength, block.bytes());
    const ULONG perPacket = std::min(block.samplesPerMicroframe(),
                                     (AudioInterruptRB::kHeaderBytes - kPrivateWordsOffset) / ULONG{sizeof(ULONG)});
    ULONG samples = 0;
    ULONG frames = 0;
    // A packet longer than its head keeps the subtraction below from wrapping and the loop step
    // above zero. When the test fails, the delivery below still runs, with zero frames.
    if (channels != 0 && frameBytes != 0 && packetBytes > AudioInterruptRB::kHeaderBytes) {
      const ULONG fit = (packetBytes - AudioInterruptRB::kHeaderBytes) / frameBytes;
      // Just whole packets are read: with packets of 100 bytes and 250 received, those at 0 and
      // 100 are decoded and the last 50 bytes are ignored.
      for (ULONG offset = 0; offset + packetBytes <= received; offset += packetBytes) {
        const UCHAR* packet = block.data() + offset;
        const ULONG room = (kStagingSamples - samples) / channels;
        // packet[0] is the device's own claim, so the smallest limit wins: a count of 7 with
        // perPacket 8, fit 6 and room 100 gives 6 frames.
        const ULONG n = std::min({ULONG{packet[0]}, perPacket, fit, room});
        if (n == 0) {
          continue;
        }
        const IsoCodecArgs args{staging + samples, packet + AudioInterruptRB::kHeaderBytes, n * frameBytes,
                                (kStagingSamples - samples) * static_cast<ULONG>(sizeof(LONG))};
        // The decoder's return value is capped at n * channels, which room has already held to the
        // free part of the staging buffer, so samples cannot pass its end.
        samples += std::min<ULONG>(mIsoInDecoder(&args), n * channels);
        // The private words are packed without gaps, with frames as the write index: after a first
        // packet of 6 frames, the next one's words start at byte 24. The index must therefore be
        // raised after the copy.
        std::memcpy(mpPrivateDataInBuffer + std::size_t{frames} * sizeof(ULONG), packet + kPrivateWordsOffset,
                    std::size_t{n} * sizeof(ULONG));
        frames += n;
      }
    }
    rtsDeliverInput(staging, frames, mpPrivateDataInBuffer);
    rtsUpdateStreamingParams();
    rtsAttachPendingFiles();
  }
  interruptAudioIn();
}

// Decodes packets without a head in one of two ways. A block with framesPerBlock() set goes
// through mDmaDecoder in steps of 512 bytes; otherwise mIsoInDecoder takes the whole transfer in
// one call. Each way out reports its frames to mFrameDiffCounter, zero when nothing was decoded.
void VLDevice::interruptInpEvent(ULONG, AudioInterruptRB& block, NTSTATUS status) {
  ULONG frames = 0;
  if (status != STATUS_SUCCESS) {
    Core::debugPrint("VLDevice::interruptInpEvent IRP status is:%08X len:%d\n", static_cast<unsigned>(status),
                     static_cast<int>(block.transfer().TransferBufferLength));
    if (mStream.isStreamingStarted() != 0) {
      irqlOnStreamBroken("VLDevice::interruptInpEvent");
    }
    mFrameDiffCounter.on_Input(0);
    return;
  }
  LONG* const staging = rtsStagingBuffer();
  if (mpDriverSM == nullptr || staging == nullptr) {
    Core::debugPrint("VLDevice::interruptInpEvent mIsoInDecoder:%p pAudioSMIn:%p\n",
                     reinterpret_cast<void*>(mIsoInDecoder), static_cast<void*>(mpDriverSM));
    interruptAudioIn();
    mFrameDiffCounter.on_Input(0);
    return;
  }
  {
    IsocKindLock lock(mIsocState, IsocKind::input);
    const ULONG channels = interruptInputChannels();
    ULONG length = std::min(block.transfer().TransferBufferLength, block.bytes());
    // A null decoder with framesPerBlock() set does not fall back to mIsoInDecoder: nothing is
    // decoded and the transfer counts as zero frames.
    const DmaCodecFn decoder = block.framesPerBlock() != 0 ? mDmaDecoder : nullptr;
    ULONG samples = 0;
    if (decoder != nullptr) {
      CodecBatch batch;
      const UCHAR* source = block.data();
      // The arguments carry no destination size, so room for the largest possible result is
      // checked before the call. A transfer of 1300 bytes gives two blocks, and the remaining 276
      // bytes are not decoded.
      while (length >= kBlockBytes && samples + kMaxBlockSamples <= kStagingSamples) {
        batch.begin();
        DmaCodecArgs args{};
        args.mpSource = source;
        args.mpDestination = staging + samples;
        samples += std::min<ULONG>(decoder(&args), kMaxBlockSamples);
        length -= kBlockBytes;
        source += kBlockBytes;
      }
    } else if (block.framesPerBlock() == 0 && mIsoInDecoder != nullptr) {
      const IsoCodecArgs args{staging, block.data(), length, kStagingSamples * static_cast<ULONG>(sizeof(LONG))};
      samples = std::min<ULONG>(mIsoInDecoder(&args), kStagingSamples);
    }
    // Samples short of a whole frame are dropped: 7 samples of 2 channels are 3 frames.
    frames = channels != 0 ? samples / channels : 0;
    if (frames != 0) {
      rtsDeliverInput(staging, frames, nullptr);
    }
    rtsUpdateStreamingParams();
    rtsAttachPendingFiles();
  }
  interruptAudioIn();
  mFrameDiffCounter.on_Input(frames);
}

// Fills one output transfer; interruptAudioOut() holds the output lock around the call. It sends
// silence, encoded blocks or converted client data, and in each case moves the read position on by
// the frames of the transfer, so that the position keeps pace with what is sent.
void VLDevice::interruptOutProcess(ULONG, AudioInterruptRB& block) {
  UCHAR* const data = block.data();
  const ULONG bytes = std::min(block.transfer().TransferBufferLength, AudioInterruptRB::kDataBytes);
  LONG least = 0;
  LONG ready = 0;
  rtsGetFramesAhead(least, ready, mOutputReadPosition);
  ULONG total = 0;
  if (ready <= 0) {
    std::memset(data, 0, bytes);
    total = block.frames();
  } else if (block.framesPerBlock() != 0) {
    const ULONG packet = mInterruptAudioOut.packetSize();
    const ULONG framesPerBlock = mRtsBulkOutFramesPerBlock;
    const ULONG channels = interruptOutputChannels();
    const DmaCodecFn encoder = dmaEncoder();
    const bool sideBytes = dmaEncoderFillsSideBytes();
    // Everything the mix and the encoder need is tested once for the transfer. If something is
    // missing, the packets stay silent but still get their side bytes and still count as frames.
    // The product is widened to size_t so that it cannot wrap in 32 bits.
    const bool fits = mpOutputHostBuffer != nullptr && encoder != nullptr && channels != 0 &&
                      std::size_t{framesPerBlock} * channels <= kOutputHostSamples;
    // The encoders leave the packet bytes after their frames as they are: a packet starts as silence.
    std::memset(data, 0, bytes);
    CodecBatch batch;
    // A packet size of zero would never advance the offset, so it ends the loop at once.
    for (ULONG offset = 0; packet != 0 && offset + packet <= bytes; offset += packet) {
      UCHAR* destination = data + offset;
      if (fits) {
        batch.begin();
        // Adding total makes the packets read on from one another: with 40 frames per block, the
        // third packet reads at the position plus 80.
        mixClientOutputs(mAttachedClients, mpOutputHostBuffer, nullptr, mOutputReadPosition + total, framesPerBlock,
                         channels, mpMasterFile, nullptr);
        scanOutputPeaks(mpOutputHostBuffer, channels, framesPerBlock);
        DmaCodecArgs args{};
        args.mpSource = mpOutputHostBuffer;
        args.mpDestination = destination;
        // The carry is a member, so it passes from packet to packet and from one transfer to the
        // next; interruptAudioRun() clears it at start.
        args.mpCarry = &mDmaEncoderCarry;
        encoder(&args);
      }
      // The side bytes are written after the encoder has filled the packet, so that its output
      // cannot overwrite them.
      if (sideBytes) {
        ZV::fillIsoOutBytes(destination, &mZv);
      } else {
        ZV::fillIsoOutBytesNone(destination, &mZv);
      }
      total += framesPerBlock;
    }
    rtsProcessVirtualWdmIO(static_cast<LONG>(total));
  } else {
    const ULONG written = rtsFetchOutput(data, bytes, block.frames(), nullptr);
    // The part of the transfer that was not filled is cleared: with 96 bytes and 80 written, 16
    // zeros follow from offset 80.
    std::memset(data + std::min(written, bytes), 0, bytes - std::min(written, bytes));
    total = block.frames();
  }
  mOutputReadPosition = mOutputReadPosition + total;
  if (mFrameDiffCounter.on_Output(total)) {
    irqlOnStreamBroken("mFrameDiffCounter.on_Output");
  }
}

// Each packet carries the frames it was sized for, at most 7; the client frames it has no room for stay in
// the rings for the next packet.
void VLDevice::interruptOutProcess_Vostrel(ULONG, AudioInterruptRB& block) {
  UCHAR* const data = block.data();
  const ULONG bytes = std::min(block.transfer().TransferBufferLength, AudioInterruptRB::kDataBytes);
  const ULONG packetBytes = block.expectedEndpointBytes();
  std::memset(data, 0, bytes);
  // Without room after the head there is nothing to fill, and the subtraction for room below would
  // wrap. The transfer goes out as zeros and the read position stays.
  if (packetBytes <= AudioInterruptRB::kHeaderBytes) {
    return;
  }
  ULONG packets = bytes / packetBytes;
  if (packets > kHeaderedOutPacketsMax) {
    Core::debugPrint("VLDevice::interruptOutProcess_Vostrel %d packets in %d bytes\n", static_cast<int>(packets),
                     static_cast<int>(bytes));
    Core::debugPrint("pRBOut->mURB->TransferBufferLength:\n");
    Core::debugPrint("pRBOut->mExpectedEndpointBytes:\n");
    // Packets beyond the limit keep the zeros written above, so their frame count reads as 0.
    packets = kHeaderedOutPacketsMax;
  }
  LONG least = 0;
  LONG ready = 0;
  rtsGetFramesAhead(least, ready, mOutputReadPosition);
  const ULONG room = packetBytes - AudioInterruptRB::kHeaderBytes;
  const ULONG frameBytes = mOutputFormat.mBytesPerFrame;
  const ULONG fit = frameBytes != 0 ? room / frameBytes : 0;
  // A format without a frame size makes fit 0, and the packets then carry no frames.
  const ULONG frames = std::min({kHeaderedOutFrames, block.samplesPerMicroframe(), fit});
  for (ULONG index = 0; index < packets; ++index) {
    UCHAR* packet = data + std::size_t{index} * packetBytes;
    packet[0] = static_cast<UCHAR>(frames);
    // The counter is raised first, so a packet carries the count including its own frames, low 16
    // bits with the high byte first: 294 plus 6 frames is 300, written as 0x01 0x2C.
    mHeadedOutputCounter += frames;
    packet[2] = static_cast<UCHAR>(mHeadedOutputCounter >> 8);
    packet[3] = static_cast<UCHAR>(mHeadedOutputCounter);
    rtsFillHeaderedInterruptPacket(packet, room, ready);
  }
}

// Takes the frame count from packet[0], so the caller must write that byte first. The audio area
// must already be cleared, since it is left alone when no client data is ready.
void VLDevice::rtsFillHeaderedInterruptPacket(UCHAR* packet, ULONG room, LONG ready) {
  constexpr ULONG kPrivateBytes = AudioInterruptRB::kHeaderBytes - kHeaderedInterruptPrivateOffset;
  const ULONG frames = packet[0];
  // 0xFF stays in the packet when there is no client data; otherwise the result of
  // rtsCopyPrivateBytes() replaces it.
  packet[1] = 0xFF;
  packet[kHeaderedInterruptPrivateOffset] = 0;
  if (ready > 0 && frames != 0) {
    // The pointer is loaded once, so that the audio and the private bytes of a packet come from
    // the same file even if the member changes meanwhile.
    VLDeviceFile* const single = mpSingleInstanceFile.load(std::memory_order_acquire);
    rtsFetchOutput(packet + AudioInterruptRB::kHeaderBytes, room, frames, single);
    packet[1] = rtsCopyPrivateBytes(single, packet + kHeaderedInterruptPrivateOffset, kPrivateBytes,
                                    frames * kHeaderedInterruptPrivateBytesPerFrame);
  } else {
    std::memset(packet + kHeaderedInterruptPrivateOffset, 0, kPrivateBytes);
  }
  // The position moves on also for a silent packet, which keeps it in step with the frame count
  // sent in the head.
  mOutputReadPosition = mOutputReadPosition + frames;
}
