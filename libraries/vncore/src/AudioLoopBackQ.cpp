/*
 * Keeps a ring of 32-bit samples between a writer and a reader, with a read position, a write
 * position and a count of the samples available. The positions keep growing and are masked with
 * Samples - 1 on use, which requires Samples to be a power of two. Writers store samples, advance
 * the write position and then raise the count; readers copy, advance the read position and then
 * lower it. The Atomic methods and writeSilence change the count with an interlocked add, the
 * others with plain arithmetic, so the plain ones need callers that do not overlap.
 */
#include "vncore/AudioLoopBackQ.h"

#include <cstddef>
#include <cstring>

#include "RingPieces.h"
#include "vncore/PlatformLayer.h"
#include "vncore/Trace.h"

using Core::forEachRingPiece;

void AudioLoopBackQ::init() {
  reset();
}

void AudioLoopBackQ::reset() {
  mReadPosition = 0;
  mWritePosition = 0;
  mAvailable = 0;
  std::memset(mSamples, 0, sizeof(mSamples));
}

void AudioLoopBackQ::put(const std::int32_t* source, std::uint32_t n) {
  // A run that crosses the end of the ring arrives in pieces: index is the place in the ring, done
  // the samples already handled and piece the length of this part.
  forEachRingPiece(mWritePosition & (Samples - 1), Samples, n,
                   [&](std::uint32_t index, std::uint32_t done, std::uint32_t piece) {
                     if (source != nullptr) {
                       std::memcpy(mSamples + index, source + done, std::size_t{piece} * sizeof(std::int32_t));
                     } else {
                       std::memset(mSamples + index, 0, std::size_t{piece} * sizeof(std::int32_t));
                     }
                   });
  mWritePosition += n;
}

// A null source moves the position but leaves the old samples in the ring, to be read again. Real
// zeros come from put with a null source, as writeSilence uses it.
void AudioLoopBackQ::putOrSkip(const std::int32_t* source, std::uint32_t n) {
  if (source != nullptr) {
    put(source, n);
  } else {
    mWritePosition += n;
  }
}

// A null destination drops the samples: only the position moves.
void AudioLoopBackQ::take(std::int32_t* destination, std::uint32_t n) {
  if (destination != nullptr) {
    forEachRingPiece(mReadPosition & (Samples - 1), Samples, n,
                     [&](std::uint32_t index, std::uint32_t done, std::uint32_t piece) {
                       std::memcpy(destination + done, mSamples + index, std::size_t{piece} * sizeof(std::int32_t));
                     });
  }
  mReadPosition += n;
}

void AudioLoopBackQ::writeSamples(const std::int32_t* source, std::int32_t n) {
  if (n <= 0) {
    return;
  }
  putOrSkip(source, static_cast<std::uint32_t>(n));
  // Added as unsigned because signed overflow is undefined. The check below only logs; by then the
  // samples are stored.
  mAvailable = static_cast<std::int32_t>(static_cast<std::uint32_t>(mAvailable) + static_cast<std::uint32_t>(n));
  if (mAvailable > static_cast<std::int32_t>(Samples)) {
    Core::debugPrint("%s overflow %p %d available:%d\n", "AudioLoopBackQ::writeSamples", source, n, mAvailable);
  }
}

void AudioLoopBackQ::writeSamplesAtomic(const std::int32_t* source, std::int32_t n) {
  if (n <= 0) {
    return;
  }
  putOrSkip(source, static_cast<std::uint32_t>(n));
  // Counted after the samples are stored, so that the count does not announce samples still being
  // copied.
  Core::PlatformLayer::interlockedExchangeAdd(&mAvailable, n);
}

void AudioLoopBackQ::writeSilence(std::int32_t n) {
  if (n <= 0) {
    return;
  }
  put(nullptr, static_cast<std::uint32_t>(n));
  Core::PlatformLayer::interlockedExchangeAdd(&mAvailable, n);
}

void AudioLoopBackQ::readSamples(std::int32_t* destination, std::int32_t n) {
  if (n <= 0) {
    return;
  }
  // All or nothing: with 100 available and 160 wanted, the reader gets 160 zeros and the 100 stay
  // queued.
  if (mAvailable < n) {
    if (destination != nullptr) {
      std::memset(destination, 0, static_cast<std::size_t>(n) * sizeof(std::int32_t));
    }
    return;
  }
  take(destination, static_cast<std::uint32_t>(n));
  mAvailable -= n;
}

// Takes without looking at mAvailable first, so the caller has to know that n samples are there.
// The count drops only after the copy, when their space may be reused.
void AudioLoopBackQ::readSamplesAtomic(std::int32_t* destination, std::int32_t n) {
  if (n <= 0) {
    return;
  }
  take(destination, static_cast<std::uint32_t>(n));
  Core::PlatformLayer::interlockedExchangeAdd(&mAvailable, -n);
}
