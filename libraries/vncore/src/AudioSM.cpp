/*
 * Sets up and reads an audio block whose header describes an interleaved ring, an extra-bytes ring
 * and mono rings. AudioSMGeometry::make derives the whole layout from three inputs; init writes it
 * to the header, and readGeometry copies it out and accepts it only if make gives the same layout
 * again. The write position is stored with release and loaded with acquire, so frames written
 * before it is advanced are visible to a reader that sees the new value. Readers keep their own
 * cursors and ask framesSince how far the writer is ahead.
 */
#include "vncore/AudioSM.h"

#include <cstring>

#include "SharedWord.h"
#include "vncore/Trace.h"

using Core::loadAcquire;
using Core::loadShared;
using Core::Result;
using Core::storeRelease;
using Core::storeShared;

// The halves are two separate loads, so the result is one stored value only if no store runs
// meanwhile. A low word of 2 and a high word of 1 give 0x100000002.
std::uint64_t SharedWord64::load() const {
  const std::uint64_t low = loadShared(mLow);
  const std::uint64_t high = loadShared(mHigh);
  return low | (high << 32);
}

void SharedWord64::store(std::uint64_t value) {
  storeShared(mLow, static_cast<std::uint32_t>(value));
  storeShared(mHigh, static_cast<std::uint32_t>(value >> 32));
}

Result AudioSMGeometry::make(std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t extraBytes,
                             AudioSMGeometry& geometry) {
  // channels is bounded before it is used in the subtraction, and extraBytes is compared with the
  // room left instead of being added, so a huge value cannot wrap past the check.
  if (channels == 0 || channels > AudioSM::MaxChannels || monoChannels > AudioSM::MonoRingCount ||
      extraBytes > AudioSM::MaxFrameBytes - channels * 4) {
    return Result::BadArgument;
  }
  AudioSMGeometry layout;
  layout.nChannels = channels;
  layout.mMonoChannels = monoChannels;
  layout.mChannelBytes = channels * 4;
  layout.mExtraBytes = extraBytes;
  layout.mFrameBytes = layout.mChannelBytes + extraBytes;
  // Rounds down to a multiple of 256 frames: a quotient of 1000 becomes 768.
  layout.mRingFrames = (AudioSM::InterleavedBytes / layout.mFrameBytes) & ~0xFFu;
  if (layout.mRingFrames > AudioSM::MaxRingFrames) {
    layout.mRingFrames = AudioSM::MaxRingFrames;
  }
  layout.mRingBytes = layout.mRingFrames * layout.mChannelBytes;
  layout.mExtraRingBytes = layout.mRingFrames * extraBytes;
  // The extra ring starts at the next multiple of 16 bytes: 6144 stays 6144, while 6150 would
  // become 6160.
  layout.mExtraRingOffset = (layout.mRingBytes + 15) & ~15u;
  // Written only on success, so a refused call leaves the caller's geometry as it was.
  geometry = layout;
  return Result::Success;
}

// Only the three inputs are taken as given; each derived field must equal what make computes from
// them.
bool AudioSMGeometry::isValid() const {
  AudioSMGeometry expected;
  return Core::succeeded(make(nChannels, mMonoChannels, mExtraBytes, expected)) && expected == *this;
}

Result AudioSM::init(std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t sampleRate,
                     std::uint32_t extraBytesPerFrame, AudioSMGeometry* geometryOut) {
  // Bad channel counts are replaced, 0 or too many by 2 and too many mono channels by the maximum.
  // Extra bytes that do not fit are refused, before any field of the block has changed.
  if (channels == 0) {
    Core::debugPrint("AudioSM::init nChannels is 0\n");
    channels = 2;
  } else if (channels > MaxChannels) {
    Core::debugPrint("AudioSM::init nChannels is %d\n", channels);
    channels = 2;
  }
  if (monoChannels > MonoRingCount) {
    Core::debugPrint("AudioSM::init mMonoChannels is %d\n", monoChannels);
    monoChannels = MonoRingCount;
  }
  AudioSMGeometry geometry;
  if (Core::failed(AudioSMGeometry::make(channels, monoChannels, extraBytesPerFrame, geometry))) {
    Core::debugPrint("ALERT AudioSM::init extra bytes per frame %u refused\n", extraBytesPerFrame);
    return Result::BadArgument;
  }
  mSampleRate = sampleRate;
  nChannels = geometry.nChannels;
  mMonoChannels = geometry.mMonoChannels;
  mChannelBytes = geometry.mChannelBytes;
  mExtraBytes = geometry.mExtraBytes;
  mFrameBytes = geometry.mFrameBytes;
  mRingFrames = geometry.mRingFrames;
  mRingBytes = geometry.mRingBytes;
  mExtraRingBytes = geometry.mExtraRingBytes;
  mExtraRingOffset = geometry.mExtraRingOffset;
  storeShared(mWriteOffset, 0);
  // The release store comes after the geometry fields, so a reader that acquires this position
  // also sees them.
  storeRelease(mWritePosition, 0);
  std::memset(mReserved, 0, sizeof(mReserved));
  clear();
  if (geometryOut != nullptr) {
    *geometryOut = geometry;
  }
  return Result::Success;
}

Result AudioSM::readGeometry(AudioSMGeometry& geometry) const {
  // Each field is loaded once into a local copy, and the copy is both checked and handed out. A
  // later change in the block therefore cannot slip in between the check and the use.
  AudioSMGeometry declared;
  declared.nChannels = loadShared(nChannels);
  declared.mMonoChannels = loadShared(mMonoChannels);
  declared.mChannelBytes = loadShared(mChannelBytes);
  declared.mExtraBytes = loadShared(mExtraBytes);
  declared.mFrameBytes = loadShared(mFrameBytes);
  declared.mRingFrames = loadShared(mRingFrames);
  declared.mRingBytes = loadShared(mRingBytes);
  declared.mExtraRingBytes = loadShared(mExtraRingBytes);
  declared.mExtraRingOffset = loadShared(mExtraRingOffset);
  if (!declared.isValid()) {
    return Result::BadArgument;
  }
  geometry = declared;
  return Result::Success;
}

std::uint32_t AudioSM::getChannelCount() const {
  return loadShared(nChannels);
}

std::uint32_t AudioSM::getWritePosition() const {
  return loadAcquire(mWritePosition);
}

void AudioSM::setWritePosition(std::uint32_t frames) {
  storeRelease(mWritePosition, frames);
}

std::uint32_t AudioSM::framesSince(std::uint32_t cursor) const {
  const std::uint32_t position = loadAcquire(mWritePosition);
  // Unsigned arithmetic keeps the distance right when the position wraps: position 5, offset 0 and
  // cursor 0xFFFFFFFB give 10.
  return position + loadShared(mWriteOffset) - cursor;
}

// Changes only the caller's cursor, which wraps at 32 bits just as framesSince expects.
std::uint32_t AudioSM::advanceReadPosition(std::uint32_t& readPosition, std::uint32_t frames) {
  readPosition += frames;
  return readPosition;
}

// Silences the sample memory only; the geometry and the write position stay as they are.
void AudioSM::clear() {
  std::memset(mInterleaved, 0, sizeof(mInterleaved));
  clearMonoRings();
}

void AudioSM::clearMonoRings() {
  std::memset(mMonoRings, 0, sizeof(mMonoRings));
}
