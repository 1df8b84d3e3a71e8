/*
 * Connects one client's file to the device's audio streaming through a memory block shared with
 * that client. An attach record maps the block, sets up the output ring view in it and puts the
 * file on the device's list; a detach record, which the destructor also sends, undoes this. The
 * streaming calls hold the block through a RingUse and leave the ring alone when it is unmapped or
 * not synchronised. mbSynchronized is set after the ring view is complete and cleared before the
 * block goes, so a new use starts on a finished view.
 */
#include "engine/VLDeviceFile.h"

#include <cstring>

#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/KeFile.h"
#include "platform/Interlocked.h"
#include "records/DeviceSettings.h"
#include "vncore/Trace.h"

namespace {

// The client rewrites these words at any time: each is read once, as it is at that moment.
template <typename T>
T readShared(const T& word) {
  // The volatile access makes the compiler load the word at this point, without repeating the load
  // or reusing an earlier value. It gives no order between different words.
  return *static_cast<const volatile T*>(&word);
}

template <typename T>
void writeShared(T& word, T value) {
  *static_cast<volatile T*>(&word) = value;
}

}  // namespace

// A new file has no block and is not yet on the device's list. The two stereo counts hold until
// setSynchronized replaces them with those of the ring and the settings.
VLDeviceFile::VLDeviceFile(VLDevice* device, KeFile* keFile, ULONG kind, ULONG subDeviceId) {
  mStreamInfo.clear();
  mpDevice = device;
  mOutputChannels = 2;
  mInputChannels = 2;
  mProcessId = 0;
  mSubDeviceId = subDeviceId;
  mpNext = nullptr;
  mpKeFile = keFile;
  mKind = kind;
  m_bIsFileReady = 0;
}

VLDeviceFile::~VLDeviceFile() {
  if (mpNext != nullptr) {
    Core::debugPrint("VLDeviceFile::~VLDeviceFile mpNext is :%p\n", static_cast<void*>(mpNext));
  }
  detachStream();
}

void VLDeviceFile::transmitStreamInfo(const StreamInfoStruct& record, const StreamInfoStruct* copySource) {
  const bool attach = record.isAttach();
  // Held for the whole operation: the list's reference goes with the remove.
  addRef();
  if (!attach) {
    // A detaching file leaves the device's list before its memory is released.
    mpDevice->removeFile(this);
  }
  m_bIsFileReady = 0;
  // Runs for an attach as well, so a repeated attach drops the earlier mapping before it makes a
  // new one. With address 0 nothing is mapped, and setSynchronized then leaves the file
  // unsynchronised.
  releaseSharedMemory();
  if (const std::uintptr_t address = record.clientAddress(); address != 0) {
    // An audio child's block is the kernel's own non-paged render block, never a client's memory.
    PVOID block = reinterpret_cast<PVOID>(address);
    (void)(mKind == kAudioChild ? mClientBlock.mapNonPaged(block, sizeof(ClientStreamSM))
                                : mClientBlock.lockAndMap(block, sizeof(ClientStreamSM), alignof(ClientStreamSM)));
  }
  if (attach) {
    // Must follow releaseSharedMemory, which clears mStreamInfo. The file is listed last, when its
    // ring view has been set up.
    mStreamInfo.assign(copySource);
    setSynchronized();
    mpDevice->attachFile(this);
  } else {
    mStreamInfo.clear();
    mpDevice->removeFile(this);
  }
  // This may be the last reference, so no member may be touched after it.
  releaseRef();
}

void VLDeviceFile::setSynchronized() {
  mbSynchronized.store(false, std::memory_order_release);
  m_bIsFileReady = 0;
  auto* block = static_cast<ClientStreamSM*>(mClientBlock.acquire());
  if (block == nullptr) {
    Core::debugPrint("VLDeviceFile::setSynchronized - pXSharedMemory is NULL\n");
    return;
  }
  ChannelSettings format;
  format.setDefaults();
  if (KernelDeviceLink* kernelDevice = mpDevice->kernelDevice()) {
    format = kernelDevice->deviceSettings().mChannels;
  }
  // The extra bytes that the ring carries beside its samples; both tests come from the device
  // identity, and other devices get 0.
  const std::uint32_t extra = mpDevice->isVostrelSpanholt2() ? 4 : mpDevice->isVostrelSpanholt1() ? 2 : 0;
  // The cursor starts at -1; rtsAttach overwrites it with the input position once the client has
  // asked to be attached.
  writeShared(block->mReadCursor, -1);
  if (Core::failed(mRing.init(&block->mRing, format.mOutChannels, 0, format.mSampleRate, extra))) {
    Core::debugPrint("VLDeviceFile::setSynchronized ring of %u channels refused\n",
                     static_cast<unsigned>(format.mOutChannels));
    mRing.detach();
  } else {
    mOutputChannels = mRing.getChannelCount();
    mInputChannels = format.mInChannels;
    // The release store pairs with the acquire load in RingUse, so a use that sees true also sees
    // the ring view and channel counts written before it.
    mbSynchronized.store(true, std::memory_order_release);
  }
  mClientBlock.release();
}

void VLDeviceFile::detachStream() {
  StreamInfoStruct detach;
  // A cleared record takes the detach branch of transmitStreamInfo, which does not use copySource,
  // so the null is allowed.
  detach.clear();
  transmitStreamInfo(detach, nullptr);
}

// Releases the memory but leaves the file on the device's list; a later detach takes it off.
void VLDeviceFile::onDeviceGone() {
  m_bIsFileReady = 0;
  releaseSharedMemory();
}

void VLDeviceFile::releaseSharedMemory() {
  mbSynchronized.store(false, std::memory_order_release);
  if (mClientBlock.acquire() != nullptr) {
    mClientBlock.release();
  }
  if (mpKeFile != nullptr) {
    mpKeFile->closeClients();
  }
  mStreamInfo.clear();
  // Unlocking waits for uses that still hold the block, so mRing is detached after the last of
  // them has finished reading.
  mClientBlock.unlock();
  mRing.detach();
}

bool VLDeviceFile::rtsAttach(LONG inputWritePosition) {
  RingUse use(*this);
  if (!use || readShared(use.block().mAttachRequest) == 0) {
    return false;
  }
  Core::debugPrint("VLDeviceFile::rtsAttach rtsFramePosIn:%d mTriggerFrames:%d\n", static_cast<int>(inputWritePosition),
                   static_cast<int>(readShared(use.block().mTriggerFrames)));
  // The output ring and the client's input cursor start from the same position, so both directions
  // count frames from a common point.
  mRing.setWritePosition(static_cast<std::uint32_t>(inputWritePosition));
  writeShared(use.block().mReadCursor, static_cast<std::int32_t>(inputWritePosition));
  // Marked while the block is held, so that a new attach record, which waits for the use, clears it after.
  m_bIsFileReady = 1;
  return true;
}

void VLDeviceFile::triggerSync(const AudioSMView& inputRing) {
  RingUse use(*this);
  if (!use) {
    // Just the first miss of a row is traced, which keeps a repeated call from flooding the trace.
    if (InterlockedIncrement(&mMissedSignals) == 1) {
      Core::debugPrint("VLDeviceFile::triggerSync !pXSharedMemory\n");
    }
    return;
  }
  // Takes the count and restarts it in one step: after five misses the next good call reports 5,
  // while a single miss has already been reported.
  if (const LONG missed = InterlockedExchange(&mMissedSignals, 0); missed > 1) {
    Core::debugPrint("VLDeviceFile::triggerSync !pXSharedMemory %d times\n", static_cast<int>(missed));
  }
  const auto cursor = static_cast<std::uint32_t>(readShared(use.block().mReadCursor));
  // Taken as signed, so a client cursor ahead of the ring gives a negative count and not a huge
  // one that would signal at once.
  const auto unread = static_cast<std::int32_t>(inputRing.framesSince(cursor));
  if (unread >= static_cast<std::int32_t>(readShared(use.block().mTriggerFrames)) && mpKeFile != nullptr) {
    mpKeFile->signalAudioClient();
  }
}

// A false return leaves both destinations untouched, so the caller must not take them as filled.
bool VLDeviceFile::readOutput(std::int32_t* destination, std::int32_t* const* monoDestinations, ULONG readPosition,
                              ULONG frames, ULONG channels, SampleCombiner combiner, void* extraBlock) {
  RingUse use(*this);
  if (!use || destination == nullptr || channels != mRing.getChannelCount()) {
    return false;
  }
  const AudioSMGeometry& geometry = mRing.geometry();
  const std::uint32_t ringFrames = frames < geometry.mRingFrames ? frames : geometry.mRingFrames;
  volatile std::int32_t* underruns = mKind != kAudioChild ? &use.block().mUnderrunCounter : nullptr;
  std::uint8_t* extra = extraBlock == this && geometry.mExtraBytes != 0 ? use.block().mExtraArea : nullptr;
  const std::uint32_t extraFrames =
      ClientStreamSM::kExtraAreaBytes / (geometry.mExtraBytes != 0 ? geometry.mExtraBytes : 1);
  // With room for 256 extra frames and 400 frames to read, the first call reads 256 with their
  // extra data and moves position on; the second reads the other 144 without it.
  const std::uint32_t first = extra != nullptr && extraFrames < ringFrames ? extraFrames : ringFrames;
  std::uint32_t position = readPosition;
  mRing.readFrames(position, destination, nullptr, first, combiner, extra, underruns);
  mRing.readFrames(position, destination + std::size_t{first} * channels, nullptr, ringFrames - first, combiner,
                   nullptr, underruns);
  // A mixing combiner adds to what the destination already holds, so frames the ring cannot supply
  // need nothing. A copy must silence them, or old samples would remain.
  if (!combiner.mixes) {
    if (ringFrames < frames) {
      std::memset(destination + std::size_t{ringFrames} * channels, 0,
                  std::size_t{frames - ringFrames} * channels * sizeof(std::int32_t));
    }
    // The ring has no mono channels: a copied mono destination is silence.
    for (ULONG channel = 0; monoDestinations != nullptr && channel < kMonoChannels; ++channel) {
      if (monoDestinations[channel] != nullptr) {
        std::memset(monoDestinations[channel], 0, std::size_t{frames} * sizeof(std::int32_t));
      }
    }
  }
  return true;
}

// Hands out the ring's own runs without copying them. The user is called once on either path, with
// empty runs when the ring cannot be used, and the block stays held until that call returns.
void VLDeviceFile::readRuns(ULONG readPosition, ULONG frames, ULONG channels, void* extraBlock, RunUser& user) {
  RingUse use(*this);
  if (!use || channels != mRing.getChannelCount()) {
    user.use({});
    return;
  }
  const AudioSMGeometry& geometry = mRing.geometry();
  const std::uint32_t ringFrames = frames < geometry.mRingFrames ? frames : geometry.mRingFrames;
  volatile std::int32_t* underruns = mKind != kAudioChild ? &use.block().mUnderrunCounter : nullptr;
  if (extraBlock == this && geometry.mExtraBytes != 0) {
    const std::uint32_t extraFrames = ClientStreamSM::kExtraAreaBytes / geometry.mExtraBytes;
    std::uint32_t position = readPosition;
    // Fetches the extra data alone: there is no sample destination, and no underrun counter is
    // passed because the readRuns call below counts the same frames.
    mRing.readFrames(position, nullptr, nullptr, extraFrames < ringFrames ? extraFrames : ringFrames, {},
                     use.block().mExtraArea, nullptr);
  }
  std::uint32_t position = readPosition;
  user.use(mRing.readRuns(position, ringFrames, underruns));
}

VLDeviceFile::RingUse::RingUse(VLDeviceFile& file) : mFile(file) {
  void* block = mFile.mClientBlock.acquire();
  if (block == nullptr) {
    return;
  }
  // Synchronised after the acquire: the view was set up for this mapping and stays until the use ends.
  if (!mFile.mbSynchronized.load(std::memory_order_acquire)) {
    // The destructor releases just when mpBlock is set, so this path must give back its own
    // acquire.
    mFile.mClientBlock.release();
    return;
  }
  mpBlock = static_cast<ClientStreamSM*>(block);
}

VLDeviceFile::RingUse::~RingUse() {
  if (mpBlock != nullptr) {
    mFile.mClientBlock.release();
  }
}
