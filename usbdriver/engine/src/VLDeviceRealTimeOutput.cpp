// The output half of the real-time service: every ready client's output ring read at the common output read
// position (one copied, several mixed), metered and encoded into the device's packets; silence without a client.
#include <algorithm>
#include <cstring>

#include "CodecBatch.h"
#include "engine/VLDevice.h"
#include "engine/VLDeviceFile.h"
#include "kernel/ClientOutputMixer.h"
#include "vncore/Trace.h"

// Counts the clients that are ready and whose block can be held, and finds the smallest lead over
// the read position. Two ready clients 480 and 256 frames ahead give least 256 and ready 2. With
// none ready both stay 0, so a least of 0 means something only together with ready.
void VLDevice::rtsGetFramesAhead(LONG& least, LONG& ready, ULONG readPosition) {
  least = 0;
  ready = 0;
  ObjectList::Reader files(mAttachedClients);
  for (LONG index = 0; index < files.count(); ++index) {
    auto* file = static_cast<VLDeviceFile*>(files.at(index));
    if (file->isFileReady() == 0) {
      continue;
    }
    VLDeviceFile::RingUse use(*file);
    if (!use) {
      continue;
    }
    const auto ahead = static_cast<LONG>(use.ring().framesSince(readPosition));
    // The first ready client sets the value; a minimum against the initial 0 would hide its lead.
    least = ready == 0 ? ahead : std::min(least, ahead);
    ++ready;
  }
}

// Frames of one chunk: the host buffer holds it with the host channels and with the device channels.
ULONG VLDevice::rtsOutputChunkFrames() const {
  // The encoder reads device channels from the buffer that the clients fill with host channels.
  // With 2 host and 8 device channels a chunk must leave room for 8 samples a frame.
  const ULONG widest = std::max(mOutputFormat.mHostChannels, mOutputFormat.mWireChannels);
  if (widest == 0) {
    return 0;
  }
  return std::min(mOutputFormat.chunkLimitFrames(), kOutputHostSamples / widest);
}

// Fills the destination chunk by chunk: client samples into the host buffer, peaks scanned, then
// encoded behind what is already written. It reads from mOutputReadPosition but does not move it;
// rtsProduceOutput and rtsFillHeaderedPacket do that after the call.
ULONG VLDevice::rtsFetchOutput(UCHAR* destination, ULONG capacity, ULONG frames, void* extraOwner) {
  const ULONG frameBytes = mOutputFormat.mBytesPerFrame;
  if (destination == nullptr || frameBytes == 0) {
    return 0;
  }
  // Whole frames only: a capacity of 100 bytes with 6 bytes a frame takes 16 frames, 96 bytes.
  frames = std::min(frames, capacity / frameBytes);
  const ULONG hostChannels = mOutputFormat.mHostChannels;
  const ULONG chunkLimit = rtsOutputChunkFrames();
  if (mpOutputHostBuffer == nullptr || chunkLimit == 0 || hostChannels == 0) {
    std::memset(destination, 0, std::size_t{frames} * frameBytes);
    return frames * frameBytes;
  }
  std::int32_t* host = mpOutputHostBuffer;
  ULONG fetched = 0;
  ULONG written = 0;
  CodecBatch batch;
  batch.begin();
  while (fetched < frames) {
    const ULONG chunk = std::min(frames - fetched, chunkLimit);
    const ULONG position = mOutputReadPosition + fetched;
    if (mAttachedClients.count() <= 1) {
      ObjectList::Reader files(mAttachedClients);
      auto* file = static_cast<VLDeviceFile*>(files.at(0));
      // The count was read before the list was locked, so the first entry may be gone by now.
      if (file == nullptr || file->isFileReady() == 0) {
        mRtsNoFileLog.note("!pcFile || !pcFile->m_bIsFileReady\n");
        // Clears the full request, including chunks already encoded, so a client lost midway
        // leaves silence and not a part of its sound.
        std::memset(destination, 0, std::size_t{frames} * frameBytes);
        return frames * frameBytes;
      }
      if (mIsoOutEncoder == nullptr) {
        break;
      }
      if (!file->readOutput(host, nullptr, position, chunk, hostChannels, copyingWith(shiftSamplesLeft8), extraOwner)) {
        // A failed read must not let the previous chunk's samples reach the encoder.
        std::memset(host, 0, std::size_t{chunk} * hostChannels * sizeof(std::int32_t));
      }
    } else {
      if (mIsoOutEncoder == nullptr) {
        break;
      }
      mixClientOutputs(mAttachedClients, host, nullptr, position, chunk, hostChannels, mpMasterFile, extraOwner);
    }
    mRtsNoFileLog.clear();
    scanOutputPeaks(host, hostChannels, chunk);
    // The sample count uses the device channels, and the room shrinks by the chunks already
    // written.
    const IsoCodecArgs args{destination + written, host, chunk * mOutputFormat.mWireChannels, capacity - written};
    mIsoOutEncoder(&args);
    written += chunk * frameBytes;
    fetched += chunk;
  }
  rtsProcessVirtualWdmIO(static_cast<LONG>(fetched));
  return written;
}

// Answers the bytes of the whole frames that fit: 48 frames of 8 bytes into 200 bytes become 25
// frames.
ULONG VLDevice::rtsProduceOutput(UCHAR* packet, ULONG capacity, ULONG frames) {
  const ULONG frameBytes = mOutputFormat.mBytesPerFrame;
  if (frameBytes == 0) {
    Core::debugPrint("VLDevice::rtsProcessIsocOutDirect numAudioFramesProcessed is 0\n");
    return 0;
  }
  frames = std::min(frames, capacity / frameBytes);
  const ULONG bytes = frames * frameBytes;
  if (packet != nullptr) {
    LONG least = 0;
    LONG ready = 0;
    rtsGetFramesAhead(least, ready, mOutputReadPosition);
    if (ready >= 1 && usesSoftwareMix()) {
      rtsFetchOutputMixed(packet, capacity, frames);
    } else if (ready >= 1) {
      rtsFetchOutput(packet, capacity, frames, nullptr);
    } else {
      std::memset(packet, 0, bytes);
    }
  }
  // Moves on without a packet or a ready client too, so the common position follows the output
  // stream and not the clients.
  mOutputReadPosition = mOutputReadPosition + frames;
  return bytes;
}

void VLDevice::rtsProcessIsocOutDirect(VLIsocRB* block, ULONG& frames, ULONG bytes) {
  frames = 0;
  if (block == nullptr) {
    return;
  }
  const ULONG frameBytes = mOutputFormat.mBytesPerFrame;
  const ULONG capacity = std::min(bytes, block->dataBufferSize());
  // The caller gets the whole frames that fit both its own byte count and the block: 100 bytes
  // asked, a 64-byte buffer and 6 bytes a frame give 10.
  frames = frameBytes != 0 ? capacity / frameBytes : 0;
  rtsProduceOutput(block->dataBuffer(), capacity, frames);
}

// Runs the callback on the extra area of the given file, at most once, and answers false when it
// did not run.
bool VLDevice::rtsUseSingleInstanceArea(const VLDeviceFile* file, void (*use)(void* context, UCHAR* area),
                                        void* context) {
  if (file == nullptr) {
    return false;
  }
  // The list's lock keeps the file alive for the pass; the use keeps its block mapped.
  ObjectList::Reader files(mAttachedClients);
  for (LONG index = 0; index < files.count(); ++index) {
    auto* entry = static_cast<VLDeviceFile*>(files.at(index));
    // The given pointer is only compared until the list shows that the file is still attached; it
    // may be a file that has left meanwhile.
    if (entry != file) {
      continue;
    }
    if (entry->isFileReady() == 0) {
      return false;
    }
    VLDeviceFile::RingUse hold(*entry);
    if (!hold) {
      return false;
    }
    use(context, hold.block().mExtraArea);
    return true;
  }
  return false;
}

// Copies the client's extra area and answers the position of the first nonzero byte among the
// scanned ones: 0, 0, 5 gives 2. 0xFF stands for none found, or for no area to copy, in which case
// the bytes are zeroed.
UCHAR VLDevice::rtsCopyPrivateBytes(const VLDeviceFile* file, UCHAR* at, ULONG bytes, ULONG scanned) {
  // The callback is a plain function pointer and can capture nothing, so its arguments travel in
  // this record.
  struct Copy {
    UCHAR* at;
    ULONG bytes;
  } copy{at, bytes};
  const bool copied = rtsUseSingleInstanceArea(
      file,
      [](void* context, UCHAR* area) {
        const auto* into = static_cast<Copy*>(context);
        std::memcpy(into->at, area, into->bytes);
      },
      &copy);
  if (!copied) {
    std::memset(at, 0, bytes);
    return 0xFF;
  }
  scanned = std::min(scanned, bytes);
  for (ULONG position = 0; position < scanned; ++position) {
    if (at[position] != 0) {
      return static_cast<UCHAR>(position);
    }
  }
  return 0xFF;
}

void VLDevice::rtsFillHeaderedPacket(UCHAR* packet, ULONG capacity) {
  if (packet == nullptr || capacity < kHeaderedSamplesOffset) {
    return;
  }
  constexpr ULONG kPrivateBytes = kHeaderedSamplesOffset - kHeaderedPrivateOffset;
  // The last bytes of the area the client's frames do not reach at 47 frames and below.
  constexpr ULONG kStaleFrom = 94;
  // The caller must have put the frame count into the first byte before the call; the second byte
  // is an answer written here.
  const ULONG frames = packet[0];
  LONG least = 0;
  LONG ready = 0;
  rtsGetFramesAhead(least, ready, mOutputReadPosition);
  packet[1] = 0xFF;
  const ULONG room = capacity - kHeaderedSamplesOffset;
  if (ready > 0) {
    // The order matters: the stale tail is cleared, the fetch runs with this file as the owner of
    // the extra data, and only then is the area copied into the packet. If the file cannot be
    // held, the fetch gets no owner and the private bytes become zero.
    VLDeviceFile* const single = mpSingleInstanceFile.load(std::memory_order_acquire);
    const bool held = rtsUseSingleInstanceArea(
        single, [](void*, UCHAR* area) { std::memset(area + kStaleFrom, 0, kPrivateBytes - kStaleFrom); }, nullptr);
    rtsFetchOutput(packet + kHeaderedSamplesOffset, room, frames, held ? single : nullptr);
    packet[1] = rtsCopyPrivateBytes(held ? single : nullptr, packet + kHeaderedPrivateOffset, kPrivateBytes,
                                    frames * kHeaderedPrivateBytesPerFrame);
  } else {
    std::memset(packet + kHeaderedPrivateOffset, 0, kPrivateBytes);
    // Without a client the samples are silence, not what the block held before.
    std::memset(packet + kHeaderedSamplesOffset, 0, std::min(room, frames * mOutputFormat.mBytesPerFrame));
  }
  mOutputReadPosition = mOutputReadPosition + frames;
}

void VLDevice::rtsProcessVirtualWdmIO(LONG frames) {
  if (frames > static_cast<LONG>(kMaxVirtualCableFrames)) {
    Core::debugPrint("Error: VLDevice::rtsProcessVirtualWdmIO called with %d frames.\n", static_cast<int>(frames));
  }
}
