/*
 * Stands in for a DMA channel in software: a cyclic buffer holds the client's packed samples, and
 * a 32-bit staging buffer sits between it and the rings or virtual-cable arrays. initStream sizes
 * both buffers and must succeed before blocks can move. Each exchange call then converts one block
 * at the write position, split in two where the buffer wraps, and advances the position through
 * Start. Capture flows from ring to staging to cyclic buffer, and render runs the other way. While
 * the stream is not running the position stands still, and render output is silence.
 */
#include "wdmaudio/MMEDMAEmulator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nt/DbgPrint.h"
#include "vncore/SampleArray.h"
#include "vncore/Trace.h"
#include "wdmaudio/MMEWaveStream.h"
#include "wdmaudio/SampleConverters.h"

namespace {

// Holds the cyclic buffer's spin lock for a scope.
class BufferLock {
 public:
  // Acquiring raises the IRQL to DISPATCH_LEVEL and the destructor restores the saved level, so
  // code in the scope must not wait or touch pageable memory. Keep the scope to the copy itself.
  explicit BufferLock(KSPIN_LOCK& lock) : mLock(lock) { KeAcquireSpinLock(&mLock, &mOldIrql); }
  ~BufferLock() { KeReleaseSpinLock(&mLock, mOldIrql); }
  BufferLock(const BufferLock&) = delete;
  BufferLock& operator=(const BufferLock&) = delete;

 private:
  KSPIN_LOCK& mLock;
  KIRQL mOldIrql = PASSIVE_LEVEL;
};

}  // namespace

// The reference added here belongs to the caller, who gives it up with Release. A null result
// means the allocation failed.
MMEDMAEmulator* MMEDMAEmulator::create(bool capture) {
  auto* emulator = new MMEDMAEmulator(capture);
  if (emulator != nullptr) {
    emulator->AddRef();
  }
  return emulator;
}

MMEDMAEmulator::~MMEDMAEmulator() {
  mStaging.free();
  mCyclic.free();
}

HRESULT MMEDMAEmulator::QueryInterface(REFIID riid, void** object) {
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDmaChannel)) {
    *object = static_cast<IDmaChannelSlave*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Both positions return to zero along with the memory, so a later buffer of another size never
// starts with an offset beyond its end.
void MMEDMAEmulator::FreeBuffer() {
  mStaging.free();
  mCyclic.free();
  mWritePosition = 0;
  __atomic_store_n(&mPlayPosition, 0u, __ATOMIC_RELEASE);
}

// The buffer is reached through its virtual address only, so there is no physical address to
// report and zero is returned.
PHYSICAL_ADDRESS MMEDMAEmulator::PhysicalAddress() {
  PHYSICAL_ADDRESS address;
  address.QuadPart = 0;
  return address;
}

// Compares the length with the room left after the address instead of adding it to the address, so
// a huge length cannot wrap round and pass. The end address itself is accepted, but only with zero
// bytes. Without a buffer the answer is false.
bool MMEDMAEmulator::inCyclic(const void* address, std::uint64_t bytes) const {
  const auto* start = mCyclic.mpData;
  const auto* at = static_cast<const std::uint8_t*>(address);
  return start != nullptr && at >= start && at <= start + mCyclic.mSize &&
         bytes <= static_cast<std::uint64_t>(start + mCyclic.mSize - at);
}

// Works for render only, with a destination wholly inside the cyclic buffer; other requests are
// dropped without an error. CopyFrom is the mirror image for capture, with the source checked
// instead.
void MMEDMAEmulator::CopyTo(PVOID destination, PVOID source, ULONG bytes) {
  if (!mCapture && source != nullptr && inCyclic(destination, bytes)) {
    BufferLock lock(mBufferLock);
    std::memcpy(destination, source, bytes);
  }
}

void MMEDMAEmulator::CopyFrom(PVOID destination, PVOID source, ULONG bytes) {
  if (mCapture && destination != nullptr && inCyclic(source, bytes)) {
    BufferLock lock(mBufferLock);
    std::memcpy(destination, source, bytes);
  }
}

// Advances both positions by one block. The wrap is a single subtraction, so mapSize must not
// exceed the buffer size: with 1920 bytes, position 1728 plus 384 gives 2112, which wraps to 192.
// The exchange methods reject larger blocks before they call this.
NTSTATUS MMEDMAEmulator::Start(ULONG mapSize, BOOLEAN) {
  const std::uint32_t size = static_cast<std::uint32_t>(mCyclic.mSize);
  std::uint32_t write = mWritePosition + mapSize;
  std::uint32_t play = playPosition() + mapSize;
  if (size != 0) {
    write = write >= size ? write - size : write;
    play = play >= size ? play - size : play;
  }
  mWritePosition = write;
  // The release store makes the samples written before it visible to a reader that loads this
  // position with acquire order.
  __atomic_store_n(&mPlayPosition, play, __ATOMIC_RELEASE);
  return STATUS_SUCCESS;
}

// Binds a stream and sizes the buffers for it. False means no stream is bound, and the exchange
// methods then take their idle paths.
bool MMEDMAEmulator::initStream(MMEWaveStream* stream, std::uint32_t channels, std::int32_t bitsPerSample,
                                std::uint32_t channelOffset) {
  DbgPrint("MMEDMAEmulator(%p)::initStream pWaveStream:%p nChannels:%d bitsPerSample:%d channelOffset:%d\n",
           static_cast<void*>(this), static_cast<void*>(stream), static_cast<int>(channels), bitsPerSample,
           static_cast<int>(channelOffset));
  mChannelOffset = channelOffset;
  // Unbound first and bound again only at the end, so every failure return leaves the emulator
  // without a stream.
  mpStream = nullptr;
  if (stream == nullptr || channels == 0 || bitsPerSample <= 0) {
    return false;
  }
  std::uint32_t configuration[6] = {};
  if (!stream->getAttachChannels(configuration)) {
    DbgPrint("MMEDMAEmulator::initStream pWaveStream->getAttachChannels(cCS) failed\n");
    return false;
  }
  // Word 1 of the configuration counts the capture channels and word 2 the render channels. This
  // is the device side's width, which can differ from the client's mWDMChannels.
  mUSBChannels = mCapture ? configuration[1] : configuration[2];
  mWDMChannels = channels;
  DbgPrint("mWDMChannels:%d mUSBChannels:%d\n", static_cast<int>(mWDMChannels), static_cast<int>(mUSBChannels));
  if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) {
    DbgPrint("MMEDMAEmulator::initStream ERROR invalid bitsPerSample:%d\n", bitsPerSample);
    return false;
  }
  mBitsPerSample = static_cast<std::uint32_t>(bitsPerSample);
  mBytesPerSample = mBitsPerSample / 8;
  // The cyclic buffer uses the client's channels and sample width, the staging buffer the device's
  // channels at four bytes a sample. For 24-bit stereo a cyclic frame takes 2 * 3 = 6 bytes, while
  // a staging frame for 8 device channels takes 32.
  mCyclicSamples = mWDMChannels * kCyclicFrames;
  mStagingSamples = mUSBChannels * kStagingFrames;
  const bool staging = mStaging.allocate(static_cast<std::uint64_t>(mStagingSamples) * 4);
  const bool cyclic = staging && mCyclic.allocate(static_cast<std::uint64_t>(mCyclicSamples) * mBytesPerSample);
  mWritePosition = 0;
  __atomic_store_n(&mPlayPosition, 0u, __ATOMIC_RELEASE);
  // The cyclic buffer is tried only after the staging buffer, so this one flag covers both, and
  // FreeBuffer drops whichever was allocated.
  if (!cyclic) {
    FreeBuffer();
    return false;
  }
  clearBuffer();
  mpStream = stream;
  return true;
}

void MMEDMAEmulator::clearBuffer() {
  if (mCyclic.mpData != nullptr) {
    BufferLock lock(mBufferLock);
    std::memset(mCyclic.mpData, 0, static_cast<std::size_t>(mCyclic.mSize));
  }
}

// Unlike CopyTo and CopyFrom this serves both directions. A range not wholly inside the cyclic
// buffer is ignored.
void MMEDMAEmulator::silence(void* address, std::uint32_t bytes) {
  if (address != nullptr && bytes <= mCyclic.mSize && inCyclic(address, bytes)) {
    BufferLock lock(mBufferLock);
    std::memset(address, 0, bytes);
  }
}

// Divides a block at the buffer's end: frames1 go at the write position and frames2 at the start.
// With 1920 bytes, position 1728 and 96 frames of 4 bytes, 192 bytes remain, so the split is 48
// and 48. A block that ends exactly at the end is not split.
bool MMEDMAEmulator::splitBlock(std::uint32_t bytes, std::uint32_t frames, std::uint32_t* frames1,
                                std::uint32_t* frames2) const {
  const std::uint32_t size = static_cast<std::uint32_t>(mCyclic.mSize);
  const std::uint32_t frameBytes = mBytesPerSample * mWDMChannels;
  if (mWritePosition + bytes <= size) {
    *frames1 = frames;
    *frames2 = 0;
    return true;
  }
  const std::uint32_t first = size - mWritePosition;
  const std::uint32_t second = std::min(bytes - first, size);
  *frames1 = first / frameBytes;
  *frames2 = second / frameBytes;
  // When the end of the buffer cuts through a frame, both divisions round down and a frame goes
  // missing. With 6-byte frames, 8 bytes left and a block of 4 frames, the parts are 1 and 2. The
  // whole block is then placed at the buffer's start and false is returned.
  if (*frames1 + *frames2 != frames) {
    *frames1 = 0;
    *frames2 = frames;
    return false;
  }
  return true;
}

// The client's channels, shifted by the offset, must lie within a ring frame, and the whole block
// at ring width must fit in staging. The product is taken in 64 bits so that it cannot wrap. Both
// buffers must exist.
bool MMEDMAEmulator::fitsStaging(std::uint32_t frames, std::uint32_t ringChannels) const {
  return mStaging.mpData != nullptr && mCyclic.mpData != nullptr && ringChannels != 0 &&
         mChannelOffset + mWDMChannels <= ringChannels &&
         static_cast<std::uint64_t>(frames) * ringChannels <= mStagingSamples;
}

// Packs one block into the cyclic buffer under a single lock, so no CopyFrom can see half of it.
// ringChannels is the distance between source frames, of which mWDMChannels samples are taken. The
// block must fit the buffer, and the position is left for the caller to move through Start. The
// result is splitBlock's.
bool MMEDMAEmulator::packFrames(std::int32_t* source, std::uint32_t ringChannels, std::uint32_t frames,
                                std::uint32_t bytes) {
  std::uint32_t frames1 = 0;
  std::uint32_t frames2 = 0;
  const bool split = splitBlock(bytes, frames, &frames1, &frames2);
  std::uint8_t* cyclic = mCyclic.mpData;
  BufferLock lock(mBufferLock);
  packCaptureFrames(frames1, source, ringChannels, cyclic + mWritePosition, mWDMChannels, mBitsPerSample);
  packCaptureFrames(frames2, source + static_cast<std::size_t>(frames1) * ringChannels, ringChannels, cyclic,
                    mWDMChannels, mBitsPerSample);
  return split;
}

// Records one block from the input ring. Once the ring is attached, each path that skips the
// samples still advances the read cursor by the block, so the next call does not read old input.
// False means no ring or no running stream.
bool MMEDMAEmulator::exchangeInput(const AudioSMView* input, ClientStreamSM& renderBlock, std::uint32_t frames) {
  if (input == nullptr || !input->isAttached()) {
    return false;
  }
  std::uint32_t cursor = static_cast<std::uint32_t>(__atomic_load_n(&renderBlock.mReadCursor, __ATOMIC_ACQUIRE));
  const auto storeCursor = [&renderBlock](std::uint32_t value) {
    __atomic_store_n(&renderBlock.mReadCursor, static_cast<std::int32_t>(value), __ATOMIC_RELEASE);
  };
  // A stream that is not running records nothing and its position stands still; the input is consumed all the
  // same, so the cursor keeps pace with the ring.
  if (mpStream == nullptr || mWDMChannels == 0 || !mpStream->isRunning()) {
    storeCursor(AudioSM::advanceReadPosition(cursor, frames));
    return false;
  }
  const std::uint32_t bytes = frames * mBytesPerSample * mWDMChannels;
  // A block larger than the whole buffer is dropped without calling Start, whose single wrap could
  // not bring the position back into range.
  if (bytes > mCyclic.mSize) {
    storeCursor(AudioSM::advanceReadPosition(cursor, frames));
    return true;
  }
  if (bytes == 0) {
    return true;
  }
  const std::uint32_t ringChannels = input->getChannelCount();
  auto* staging = reinterpret_cast<std::int32_t*>(mStaging.mpData);
  if (!fitsStaging(frames, ringChannels)) {
    // A block the staging buffer cannot hold is recorded as silence.
    storeCursor(AudioSM::advanceReadPosition(cursor, frames));
    // Here the zeroed frames are only mWDMChannels wide, so that count is also the source stride.
    // This can fit in staging even when the wider ring frames do not.
    if (staging != nullptr && mCyclic.mpData != nullptr && frames * mWDMChannels <= mStagingSamples) {
      std::memset(staging, 0, static_cast<std::size_t>(frames) * mWDMChannels * 4);
      packFrames(staging, mWDMChannels, frames, bytes);
    }
    // The position moves even if no silence could be written, which keeps the client's timing in
    // step with the device.
    Start(bytes, TRUE);
    return true;
  }
  // While the input has an exclusive owner, the block is read with sampleZero instead of
  // copySamples, and the recording position still advances.
  const bool exclusive = input->block()->mExclusiveOwner.load() != 0;
  input->readFrames(cursor, staging, nullptr, frames, copyingWith(exclusive ? sampleZero : copySamples), nullptr,
                    nullptr);
  storeCursor(cursor);
  if (exclusive) {
    DbgPrint("ExclInputs lenMME:%d wdmBufferSize:%d\n", static_cast<int>(bytes), static_cast<int>(mCyclic.mSize));
  }
  // Starting at mChannelOffset with the ring's stride picks this client's channels out of each
  // frame. With offset 2 and 8 ring channels, frame 0 starts at sample 2 and frame 1 at sample 10.
  packFrames(staging + mChannelOffset, ringChannels, frames, bytes);
  Start(bytes, TRUE);
  return true;
}

// Plays one block into the render ring at renderOffset. Paths that cannot convert a block write
// silence in its place, so the ring does not keep old samples. True means a running stream was
// served, even if only with silence.
bool MMEDMAEmulator::exchangeOutput(AudioSMView& renderRing, std::uint32_t frames, std::uint32_t renderOffset) {
  if (!renderRing.isAttached()) {
    return false;
  }
  const std::uint32_t ringChannels = renderRing.getChannelCount();
  // A stream that is not running (stopped, acquired, paused) plays silence and its position stands still, so that
  // RUN goes on from where it stopped.
  if (mpStream == nullptr || mWDMChannels == 0 || !mpStream->isRunning()) {
    renderRing.writeSilence(frames, renderOffset);
    return false;
  }
  const std::uint32_t bytes = frames * mBytesPerSample * mWDMChannels;
  // A block that fits the cyclic buffer but not staging still consumes the client's data as
  // silence. One too large for the cyclic buffer leaves the position alone.
  if (bytes > mCyclic.mSize || !fitsStaging(frames, ringChannels)) {
    renderRing.writeSilence(frames, renderOffset);
    if (bytes <= mCyclic.mSize) {
      Start(bytes, TRUE);
    }
    return true;
  }
  if (bytes == 0) {
    return true;
  }
  std::uint32_t frames1 = 0;
  std::uint32_t frames2 = 0;
  splitBlock(bytes, frames, &frames1, &frames2);
  auto* staging = reinterpret_cast<std::int32_t*>(mStaging.mpData);
  const std::uint8_t* cyclic = mCyclic.mpData;
  {
    // The lock covers only the reads from the cyclic buffer, which CopyTo may be filling. The
    // later steps work on staging and run without it.
    BufferLock lock(mBufferLock);
    unpackRenderFrames(frames1, cyclic + mWritePosition, mWDMChannels, mBitsPerSample, staging, ringChannels);
    unpackRenderFrames(frames2, cyclic, mWDMChannels, mBitsPerSample,
                       staging + static_cast<std::size_t>(frames1) * ringChannels, ringChannels);
  }
  // The samples were unpacked without the channel offset. They are placed at this client's
  // channels before the ring is written, and the shift then covers all ring channels of the block.
  offsetChannels(staging, frames, ringChannels, mWDMChannels, mChannelOffset);
  shiftSamplesRight8(staging, frames * ringChannels);
  renderRing.writeFramesAtOffset(staging, nullptr, frames, renderOffset, nullptr);
  Start(bytes, TRUE);
  return true;
}

// Records one block from the cable's separate channel arrays, which must match the client's
// channel count. False means the block was refused; true with an oversized block means it was
// dropped and the position did not move.
bool MMEDMAEmulator::onInputVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount) {
  if (channelCount == 0 || channels == nullptr || mpStream == nullptr || !mpStream->isRunning() ||
      static_cast<std::uint64_t>(frames) * channelCount > mStagingSamples) {
    return false;
  }
  if (channelCount != mWDMChannels) {
    Core::debugPrint("MMEDMAEmulator(%p)::onInputVirtualCable ERROR mWDMChannels(%d) != nChannels(%d)\n",
                     static_cast<void*>(this), static_cast<int>(mWDMChannels), static_cast<int>(channelCount));
    return false;
  }
  const std::uint32_t bytes = frames * mBytesPerSample * mWDMChannels;
  if (bytes > mCyclic.mSize) {
    DbgPrint("MMEDMAEmulator::onInput - lenMMEInBytes(%d) > wdmBufferSize(%d)\n", static_cast<int>(bytes),
             static_cast<int>(mCyclic.mSize));
    return true;
  }
  auto* staging = reinterpret_cast<std::int32_t*>(mStaging.mpData);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
      // Interleaves the arrays: with two channels, frame 3 of channel 1 goes to index 7. A null
      // array is recorded as silence.
      staging[frame * channelCount + channel] = channels[channel] != nullptr ? channels[channel][frame] : 0;
    }
  }
  // A false result still means the frames were packed, only from the buffer's start, so the
  // position advances below as usual.
  if (bytes > 0 && mCyclic.mpData != nullptr && !packFrames(staging, channelCount, frames, bytes)) {
    DbgPrint("MMEDMAEmulator::onInput (frames1+frames2) != numFrames");
  }
  Start(bytes, TRUE);
  return true;
}

// Plays one block into the cable's separate channel arrays. Every path that delivers no samples
// clears the arrays that exist, so the receiver never hears old data.
bool MMEDMAEmulator::onOutputVirtualCable(std::int32_t** channels, std::uint32_t frames, std::uint32_t channelCount) {
  const auto zeroAll = [&]() {
    for (std::uint32_t channel = 0; channels != nullptr && channel < channelCount; ++channel) {
      if (channels[channel] != nullptr) {
        std::memset(channels[channel], 0, static_cast<std::size_t>(frames) * sizeof(std::int32_t));
      }
    }
  };
  // The virtual cable's streams are stereo: staging frames are two channels wide.
  constexpr std::uint32_t kCableChannels = 2;
  if (mpStream == nullptr || mWDMChannels == 0 || channels == nullptr || !mpStream->isRunning()) {
    zeroAll();
    return false;
  }
  const std::uint32_t bytes = frames * mBytesPerSample * mWDMChannels;
  if (bytes > mCyclic.mSize) {
    zeroAll();
    return true;
  }
  // A client wider than the two-channel staging frame would not fit it, so it gets silence and its
  // position stays put.
  if (bytes == 0 || mCyclic.mpData == nullptr || mWDMChannels > kCableChannels ||
      static_cast<std::uint64_t>(frames) * kCableChannels > mStagingSamples) {
    zeroAll();
    return false;
  }
  std::uint32_t frames1 = 0;
  std::uint32_t frames2 = 0;
  splitBlock(bytes, frames, &frames1, &frames2);
  auto* staging = reinterpret_cast<std::int32_t*>(mStaging.mpData);
  unpackRenderFrames(frames1, mCyclic.mpData + mWritePosition, mWDMChannels, mBitsPerSample, staging, kCableChannels);
  unpackRenderFrames(frames2, mCyclic.mpData, mWDMChannels, mBitsPerSample,
                     staging + static_cast<std::size_t>(frames1) * kCableChannels, kCableChannels);
  for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
    if (channels[channel] == nullptr) {
      continue;
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      // Channels past the second have no staging sample behind them and are cleared.
      channels[channel][frame] = channel < kCableChannels ? staging[frame * kCableChannels + channel] : 0;
    }
  }
  Start(bytes, TRUE);
  return true;
}
