// AudioLoopBackQ: an in-process queue of 8192 samples with read and write counters.
//
// One producer and one consumer. The atomic variants change the available count with interlocked
// operations; the plain ones are for callers that run both sides in one thread.
#pragma once

#include <cstdint>

#include "platform/Layout.h"

struct AudioLoopBackQ {
  static constexpr std::uint32_t Samples = 8192;

  // Zero the counters and the ring.
  void init();
  void reset();
  // Copies n samples at the write position (a null source skips the copy, the counts still move)
  // and adds n to the available count; prints an overflow message when more than 8192 are then
  // available (the oldest samples are overwritten).
  void writeSamples(const std::int32_t* source, std::int32_t n);
  // The same with an interlocked addition and no message.
  void writeSamplesAtomic(const std::int32_t* source, std::int32_t n);
  // n zero samples at the write position, interlocked addition.
  void writeSilence(std::int32_t n);
  // With fewer than n available: n zero samples into the destination and nothing moves. Otherwise
  // copies n samples from the read position and subtracts n from the available count.
  void readSamples(std::int32_t* destination, std::int32_t n);
  // Copies n samples without looking at the available count; interlocked subtraction.
  void readSamplesAtomic(std::int32_t* destination, std::int32_t n);

  std::int32_t mSamples[Samples];
  std::uint32_t mReadPosition;
  std::uint32_t mWritePosition;
  std::int32_t mAvailable;

 private:
  void put(const std::int32_t* source, std::uint32_t n);
  // Copies source in when given; without one only the write position moves.
  void putOrSkip(const std::int32_t* source, std::uint32_t n);
  void take(std::int32_t* destination, std::uint32_t n);
};

LAYOUT_SIZE(AudioLoopBackQ, 8192 * 4 + 12);
LAYOUT_OFFSET(AudioLoopBackQ, mReadPosition, 0x8000);
LAYOUT_OFFSET(AudioLoopBackQ, mAvailable, 0x8008);
