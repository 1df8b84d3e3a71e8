/*
 * Moves audio between caller buffers and the rings inside an AudioSM block, using a geometry that
 * init or attach copies into the view. Positions are running 32-bit frame counts, reduced modulo a
 * ring length only when ring memory is addressed. A write copies samples at position plus offset
 * and then publishes the new position with a release store, so the samples come before the
 * position that covers them. Readers bring their own cursor, which readFrames and readRuns
 * advance. Without a block, reads and writes touch no ring.
 */
#include "vncore/AudioSMView.h"

#include <cstddef>
#include <cstring>

#include "RingPieces.h"
#include "SharedWord.h"
#include "vncore/PlatformLayer.h"

using Core::forEachRingPiece;
using Core::Result;

// The view is detached first and filled in only after the block's own init succeeds, so a failed
// call leaves it empty instead of tied to the previous block.
Result AudioSMView::init(AudioSM* block, std::uint32_t channels, std::uint32_t monoChannels, std::uint32_t sampleRate,
                         std::uint32_t extraBytesPerFrame, Positions positions) {
  detach();
  if (block == nullptr) {
    return Result::BadArgument;
  }
  AudioSMGeometry geometry;
  const Result result = block->init(channels, monoChannels, sampleRate, extraBytesPerFrame, &geometry);
  if (Core::failed(result)) {
    return result;
  }
  mpBlock = block;
  mGeometry = geometry;
  // Both attach overloads leave this at the false set by detach, so an attached view takes its
  // position and offset from the block.
  mbPrivatePositions = positions == Positions::Private;
  return Result::Success;
}

Result AudioSMView::attach(AudioSM* block) {
  detach();
  AudioSMGeometry geometry;
  if (block == nullptr || Core::failed(block->readGeometry(geometry))) {
    return Result::BadArgument;
  }
  mpBlock = block;
  mGeometry = geometry;
  return Result::Success;
}

// The geometry must describe this very block: it is validated on its own, and later offsets and
// ring lengths come from it.
Result AudioSMView::attach(AudioSM* block, const AudioSMGeometry& geometry) {
  detach();
  if (block == nullptr || !geometry.isValid()) {
    return Result::BadArgument;
  }
  mpBlock = block;
  mGeometry = geometry;
  return Result::Success;
}

void AudioSMView::detach() {
  mpBlock = nullptr;
  mGeometry = AudioSMGeometry();
  mbPrivatePositions = false;
  mWritePosition = 0;
  mWriteOffset = 0;
}

std::uint32_t AudioSMView::getWritePosition() const {
  if (mpBlock == nullptr) {
    return 0;
  }
  // The writer's own position, which the period service and others read from their threads.
  return mbPrivatePositions ? Core::loadAcquire(mWritePosition) : mpBlock->getWritePosition();
}

// Needs a block unless positions are private, so framesSince checks for one before calling this.
std::uint32_t AudioSMView::writeOffset() const {
  return mbPrivatePositions ? Core::loadShared(mWriteOffset) : Core::loadShared(mpBlock->mWriteOffset);
}

// Updates the private copy and the block together, so the position is the same whichever of the
// two a view reads.
void AudioSMView::setWritePosition(std::uint32_t frames) {
  if (mpBlock != nullptr) {
    Core::storeRelease(mWritePosition, frames);
    mpBlock->setWritePosition(frames);
  }
}

std::uint32_t AudioSMView::framesSince(std::uint32_t cursor) const {
  if (mpBlock == nullptr) {
    return 0;
  }
  // The position is loaded before the offset, in a separate statement. Writers store the offset
  // first and the position last, so the offset read here is at least as new as the position.
  const std::uint32_t position = getWritePosition();
  // Unsigned arithmetic keeps the distance right when the count wraps: position 16, offset 0 and
  // cursor 4294967280 give 32. A cursor ahead of the written end gives a huge value, which
  // countMissing reads as a negative distance.
  return position + writeOffset() - cursor;
}

// Last step of each write. The offset is not added to the position, so the data stays that far
// ahead of it: position 4800, offset 480 and 480 frames fill frames 5280 to 5759 and publish 5280.
// The caller must already have stored the offset in the block, because only the private copy is
// set here.
std::uint32_t AudioSMView::publish(std::uint32_t position, std::uint32_t offset, std::uint32_t frames) {
  Core::storeShared(mWriteOffset, offset);
  const std::uint32_t written = position + frames;
  Core::storeRelease(mWritePosition, written);
  Core::storeRelease(mpBlock->mWritePosition, written);
  return written;
}

void AudioSMView::writeMono(std::uint32_t start, const std::int32_t* const* monoSources, std::uint32_t frames) {
  if (monoSources == nullptr) {
    return;
  }
  for (std::uint32_t channel = 0; channel < mGeometry.mMonoChannels; ++channel) {
    const std::int32_t* source = monoSources[channel];
    if (source == nullptr) {
      continue;
    }
    std::int32_t* ring = mpBlock->mMonoRings[channel];
    // Mono rings have their own length, so the start is reduced by MonoRingSamples and not by the
    // interleaved ring's frame count.
    forEachRingPiece(start % AudioSM::MonoRingSamples, AudioSM::MonoRingSamples, frames,
                     [&](std::uint32_t index, std::uint32_t done, std::uint32_t piece) {
                       std::memcpy(ring + index, source + done, std::size_t{piece} * sizeof(std::int32_t));
                     });
  }
}

void AudioSMView::writeExtra(std::uint32_t start, const std::uint8_t* extra, std::uint32_t frames) {
  if (extra == nullptr || mGeometry.mExtraBytes == 0) {
    return;
  }
  // The stride is a size_t so that the byte offsets below are computed in that type and not in 32
  // bits.
  const std::size_t stride = mGeometry.mExtraBytes;
  std::uint8_t* ring = bytes() + mGeometry.mExtraRingOffset;
  forEachRingPiece(start % mGeometry.mRingFrames, mGeometry.mRingFrames, frames,
                   [&](std::uint32_t at, std::uint32_t done, std::uint32_t piece) {
                     std::memcpy(ring + at * stride, extra + done * stride, piece * stride);
                   });
}

std::uint32_t AudioSMView::writeFramesAtOffset(const std::int32_t* interleaved, const std::int32_t* const* monoSources,
                                               std::uint32_t frames, std::uint32_t offset, const std::uint8_t* extra) {
  if (mpBlock == nullptr) {
    return 0;
  }
  const std::uint32_t position = getWritePosition();
  Core::storeShared(mpBlock->mWriteOffset, offset);
  const std::uint32_t start = position + offset;
  writeMono(start, monoSources, frames);
  // Without a source the ring keeps its old samples, yet the position still advances by the full
  // frame count.
  if (interleaved != nullptr) {
    const std::size_t stride = mGeometry.mChannelBytes;
    const auto* source = reinterpret_cast<const std::uint8_t*>(interleaved);
    forEachRingPiece(start % mGeometry.mRingFrames, mGeometry.mRingFrames, frames,
                     [&](std::uint32_t at, std::uint32_t done, std::uint32_t piece) {
                       std::memcpy(bytes() + at * stride, source + done * stride, piece * stride);
                     });
  }
  writeExtra(start, extra, frames);
  return publish(position, offset, frames);
}

// Same sequence as writeFramesAtOffset, except that the callback writes straight into the ring,
// which saves an intermediate buffer.
std::uint32_t AudioSMView::writeFramesThrough(RunFillFn fill, void* user, const std::int32_t* const* monoSources,
                                              std::uint32_t frames, std::uint32_t offset, const std::uint8_t* extra) {
  if (mpBlock == nullptr) {
    return 0;
  }
  const std::uint32_t position = getWritePosition();
  Core::storeShared(mpBlock->mWriteOffset, offset);
  const std::uint32_t start = position + offset;
  writeMono(start, monoSources, frames);
  if (fill != nullptr) {
    const std::uint32_t ringFrames = mGeometry.mRingFrames;
    // Capping at one ring length keeps the two runs from overlapping.
    const std::uint32_t filled = frames < ringFrames ? frames : ringFrames;
    const std::uint32_t index = start % ringFrames;
    // The first run ends at the ring's end and the second restarts at frame 0. With a ring of
    // 1024, start 1000 and 100 frames, the runs are 24 and 76. Without a wrap the second run has
    // length 0, which the callback must accept.
    const std::uint32_t first = filled < ringFrames - index ? filled : ringFrames - index;
    std::int32_t* ring = mpBlock->mInterleaved;
    fill(user, ring + std::size_t{index} * mGeometry.nChannels, first, ring, filled - first);
  }
  writeExtra(start, extra, frames);
  return publish(position, offset, frames);
}

// Clears the interleaved ring only; mono and extra data at these frames stay as they were.
std::uint32_t AudioSMView::writeSilence(std::uint32_t frames, std::uint32_t offset) {
  if (mpBlock == nullptr) {
    return 0;
  }
  const std::uint32_t position = getWritePosition();
  Core::storeShared(mpBlock->mWriteOffset, offset);
  const std::size_t stride = mGeometry.mChannelBytes;
  forEachRingPiece((position + offset) % mGeometry.mRingFrames, mGeometry.mRingFrames, frames,
                   [&](std::uint32_t at, std::uint32_t, std::uint32_t piece) {
                     std::memset(bytes() + at * stride, 0, piece * stride);
                   });
  return publish(position, offset, frames);
}

void AudioSMView::readFrames(std::uint32_t& readPosition, std::int32_t* interleaved,
                             std::int32_t* const* monoDestinations, std::uint32_t frames, SampleCombiner combiner,
                             std::uint8_t* extra, volatile std::int32_t* underrunCounter) const {
  if (mpBlock != nullptr && frames != 0) {
    const std::uint32_t missing = countMissing(readPosition, frames, underrunCounter);
    const SampleArrayFn copy = combiner.function;
    const std::uint32_t index = readPosition % mGeometry.mRingFrames;
    if (copy != nullptr && interleaved != nullptr) {
      const std::size_t channels = mGeometry.nChannels;
      // Only frames already written are taken from the interleaved ring; the missing ones are at
      // the end of the request.
      const std::uint32_t present = frames - missing;
      forEachRingPiece(index, mGeometry.mRingFrames, present,
                       [&](std::uint32_t at, std::uint32_t done, std::uint32_t piece) {
                         copy(interleaved + done * channels, mpBlock->mInterleaved + at * channels,
                              static_cast<std::int32_t>(piece * channels));
                       });
      // A replacing combiner would leave stale data in the tail, so it is zeroed. A mixing one
      // leaves the destination as it is, which amounts to adding silence.
      if (missing != 0 && !combiner.mixes) {
        std::memset(interleaved + present * channels, 0, std::size_t{missing} * mGeometry.mChannelBytes);
      }
    }
    if (copy != nullptr && monoDestinations != nullptr) {
      for (std::uint32_t channel = 0; channel < mGeometry.mMonoChannels; ++channel) {
        std::int32_t* destination = monoDestinations[channel];
        if (destination == nullptr) {
          continue;
        }
        const std::int32_t* ring = mpBlock->mMonoRings[channel];
        forEachRingPiece(readPosition % AudioSM::MonoRingSamples, AudioSM::MonoRingSamples, frames,
                         [&](std::uint32_t at, std::uint32_t done, std::uint32_t piece) {
                           copy(destination + done, ring + at, static_cast<std::int32_t>(piece));
                         });
      }
    }
    if (extra != nullptr && mGeometry.mExtraBytes != 0) {
      const std::size_t stride = mGeometry.mExtraBytes;
      std::uint8_t* ring = bytes() + mGeometry.mExtraRingOffset;
      forEachRingPiece(index, mGeometry.mRingFrames, frames,
                       [&](std::uint32_t at, std::uint32_t done, std::uint32_t piece) {
                         std::memcpy(extra + done * stride, ring + at * stride, piece * stride);
                         // Extra bytes are consumed by reading: the slots are zeroed after the
                         // copy, so a second reader of the same frames gets zeros. The block is
                         // therefore modified even though the method is const.
                         std::memset(ring + at * stride, 0, piece * stride);
                       });
    }
  }
  // The cursor moves by the full request even when frames were missing or no block is attached, so
  // the reader keeps its pace.
  readPosition += frames;
}

std::uint32_t AudioSMView::countMissing(std::uint32_t readPosition, std::uint32_t frames,
                                        volatile std::int32_t* underrunCounter) const {
  // Underruns are detected only when a counter is supplied; otherwise the full request is read
  // from the ring as it stands.
  if (underrunCounter == nullptr) {
    return 0;
  }
  // framesSince(0) is the end of the written data, offset included. The signed difference stays
  // correct across a wrap: end 1000, cursor 900 and 240 frames make 140 late.
  const std::int32_t late = static_cast<std::int32_t>(readPosition + frames - framesSince(0));
  if (late <= 0) {
    return 0;
  }
  // A cursor already past the written end would count more than was asked for: cursor 1200 in that
  // case is 440 late, capped at 240.
  const std::uint32_t missing = static_cast<std::uint32_t>(late) < frames ? static_cast<std::uint32_t>(late) : frames;
  Core::PlatformLayer::interlockedExchangeAdd(underrunCounter, static_cast<std::int32_t>(missing));
  return missing;
}

// Returns pointers into the ring instead of copying, so the samples can be overwritten once the
// writer comes round again. The runs may hold fewer than the requested frames, and the caller has
// to supply silence for the rest.
AudioSMRuns AudioSMView::readRuns(std::uint32_t& readPosition, std::uint32_t frames,
                                  volatile std::int32_t* underrunCounter) const {
  AudioSMRuns runs;
  if (mpBlock != nullptr && frames != 0) {
    const std::uint32_t present = frames - countMissing(readPosition, frames, underrunCounter);
    const std::uint32_t ringFrames = mGeometry.mRingFrames;
    std::size_t run = 0;
    // A range of at most one ring length wraps at most once, which limits the result to two runs.
    forEachRingPiece(readPosition % ringFrames, ringFrames, present < ringFrames ? present : ringFrames,
                     [&](std::uint32_t at, std::uint32_t, std::uint32_t piece) {
                       runs.samples[run] = mpBlock->mInterleaved + std::size_t{at} * mGeometry.nChannels;
                       runs.frames[run] = piece;
                       ++run;
                     });
  }
  readPosition += frames;
  return runs;
}

// Zeroes samples only; positions and offset are left alone, so readers go on from where they were.
void AudioSMView::clearRing() {
  if (mpBlock != nullptr) {
    std::memset(bytes(), 0, mGeometry.mRingBytes);
  }
}

void AudioSMView::clearExtraRing() {
  if (mpBlock != nullptr) {
    std::memset(bytes() + mGeometry.mExtraRingOffset, 0, mGeometry.mExtraRingBytes);
  }
}
