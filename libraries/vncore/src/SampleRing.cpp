/*
 * A ring of samples with a separate index for each side and a shared fill count. Writing moves
 * mWriteIndex and raises mFilled, reading moves mReadIndex and lowers it, so one writer and one
 * reader can work at the same time. Samples pass through a callback that gets the span as one
 * piece, or as two where it wraps. init and reset set both indexes and therefore need both sides
 * at rest.
 */
#include "vncore/SampleRing.h"

#include <cstddef>
#include <cstring>

#include "SharedWord.h"
#include "vncore/PlatformLayer.h"

namespace {

std::uint32_t advanced(std::uint32_t index, std::uint32_t n) {
  const std::uint32_t next = index + n;
  // One subtraction is enough, since index is below Capacity and n is at most Capacity.
  return next >= SampleRing::Capacity ? next - SampleRing::Capacity : next;
}

void copySamplesOf(std::int32_t* destination, const std::int32_t* source, std::uint32_t count) {
  if (count != 0) {
    std::memcpy(destination, source, std::size_t{count} * sizeof(std::int32_t));
  }
}

// The second piece continues in the source where the first one stopped.
void copyIn(void* user, std::int32_t* first, std::uint32_t firstCount, std::int32_t* second,
            std::uint32_t secondCount) {
  const auto* source = static_cast<const std::int32_t*>(user);
  copySamplesOf(first, source, firstCount);
  copySamplesOf(second, source + firstCount, secondCount);
}

void zeroIn(void*, std::int32_t* first, std::uint32_t firstCount, std::int32_t* second, std::uint32_t secondCount) {
  std::memset(first, 0, std::size_t{firstCount} * sizeof(std::int32_t));
  // When the span does not wrap, second is null, which memset must not be given even for zero
  // bytes.
  if (secondCount != 0) {
    std::memset(second, 0, std::size_t{secondCount} * sizeof(std::int32_t));
  }
}

void copyOut(void* user, std::int32_t* first, std::uint32_t firstCount, std::int32_t* second,
             std::uint32_t secondCount) {
  auto* destination = static_cast<std::int32_t*>(user);
  copySamplesOf(destination, first, firstCount);
  copySamplesOf(destination + firstCount, second, secondCount);
}

}  // namespace

void SampleRing::init() {
  mWriteIndex = 0;
  mReadIndex = 0;
  mFilled = 0;
  std::memset(mSamples, 0, sizeof(mSamples));
}

void SampleRing::reset(std::int32_t level) {
  const std::uint32_t clamped = level < 0                                      ? 0
                                : static_cast<std::uint32_t>(level) > Capacity ? Capacity
                                                                               : static_cast<std::uint32_t>(level);
  mReadIndex = 0;
  // A full ring puts the write index back at 0, equal to the read index. Only mFilled tells full
  // from empty. The samples themselves are not touched, so the reader gets whatever the ring
  // already holds.
  mWriteIndex = clamped % Capacity;
  Core::storeRelease(mFilled, clamped);
}

std::uint32_t SampleRing::filled() const {
  return Core::loadAcquire(mFilled);
}

void SampleRing::addFilled(std::int32_t delta) {
  // Both sides change the count, so a plain read and write could lose an update.
  Core::PlatformLayer::interlockedExchangeAdd(reinterpret_cast<volatile std::int32_t*>(&mFilled), delta);
}

std::uint32_t SampleRing::fillLevel(std::uint32_t& freeOut) const {
  // The count is loaded once, so that the level and the free space add up to Capacity even if the
  // other side moves meanwhile.
  const std::uint32_t count = filled();
  freeOut = Capacity - count;
  return count;
}

void SampleRing::pieces(PieceFn callback, void* user, std::uint32_t index, std::uint32_t n) {
  const std::uint32_t room = Capacity - index;
  // For example, 5 samples starting 3 before the end become 3 at the end and 2 at the start of
  // mSamples.
  if (n <= room) {
    callback(user, mSamples + index, n, nullptr, 0);
  } else {
    callback(user, mSamples + index, room, mSamples, n - room);
  }
}

std::uint32_t SampleRing::write(const std::int32_t* source, std::uint32_t n) {
  // A null source writes silence. The const_cast only fits the pointer into the user parameter;
  // copyIn reads through it as const again.
  return writeThrough(source != nullptr ? copyIn : zeroIn, const_cast<std::int32_t*>(source), n);
}

std::uint32_t SampleRing::read(std::int32_t* destination, std::uint32_t n) {
  return readThrough(destination != nullptr ? copyOut : nullptr, destination, n);
}

std::uint32_t SampleRing::writeThrough(PieceFn callback, void* user, std::uint32_t n) {
  const std::uint32_t room = Capacity - filled();
  n = n < room ? n : room;
  if (n == 0) {
    return 0;
  }
  // Without a callback the write index still advances, over slots that keep their old contents.
  if (callback != nullptr) {
    pieces(callback, user, mWriteIndex, n);
  }
  mWriteIndex = advanced(mWriteIndex, n);
  // The count goes up last, because the reader relies on it: raised earlier, it would offer slots
  // not yet written.
  addFilled(static_cast<std::int32_t>(n));
  return n;
}

std::uint32_t SampleRing::readThrough(PieceFn callback, void* user, std::uint32_t n) {
  const std::uint32_t count = filled();
  if (count == 0) {
    return 0;
  }
  n = n < count ? n : count;
  // A null callback, as read passes for a null destination, discards the samples without copying
  // them.
  if (callback != nullptr) {
    pieces(callback, user, mReadIndex, n);
  }
  mReadIndex = advanced(mReadIndex, n);
  // Lowered only after the copy, since the freed slots may be overwritten by the writer from here
  // on.
  addFilled(-static_cast<std::int32_t>(n));
  return n;
}
