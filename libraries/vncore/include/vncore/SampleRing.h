// SampleRing: an in-process single-reader single-writer queue of 201600 samples.
//
// Each index belongs to one side; the filled count changes only by interlocked addition and
// subtraction. Writes are cut to the free room and reads to the filled count.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct SampleRing {
  static constexpr std::uint32_t Capacity = 201600;

  // Called with the ring's own storage where the samples are to be written or read: one piece
  // (second null, count 0), or two at the wrap.
  using PieceFn = void (*)(void* user, std::int32_t* first, std::uint32_t firstCount, std::int32_t* second,
                           std::uint32_t secondCount);

  // Indices and count 0, all samples 0.
  void init();
  // Level clamped to 0..201600: read index 0, write index level (modulo the capacity), filled
  // count level; the samples in the ring become the content.
  void reset(std::int32_t level);
  // The filled count; the free room is stored through freeOut.
  std::uint32_t fillLevel(std::uint32_t& freeOut) const;
  // Copies up to n samples in (zeros for a null source); returns the samples written.
  std::uint32_t write(const std::int32_t* source, std::uint32_t n);
  // Copies up to n samples out (only moves without a destination); returns the samples read.
  std::uint32_t read(std::int32_t* destination, std::uint32_t n);
  // As write and read, but hands the ring's pieces to the callback instead of copying; a null
  // callback only moves the indices.
  std::uint32_t writeThrough(PieceFn callback, void* user, std::uint32_t n);
  std::uint32_t readThrough(PieceFn callback, void* user, std::uint32_t n);

  std::uint32_t mWriteIndex;
  std::uint32_t mReadIndex;
  std::uint32_t mFilled;
  std::int32_t mSamples[Capacity];

 private:
  std::uint32_t filled() const;
  void addFilled(std::int32_t delta);
  // Hands the n samples from index to the callback, in one piece or two at the wrap.
  void pieces(PieceFn callback, void* user, std::uint32_t index, std::uint32_t n);
};

LAYOUT_SIZE(SampleRing, 12 + 201600 * 4);
LAYOUT_OFFSET(SampleRing, mSamples, 12);
