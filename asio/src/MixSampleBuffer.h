// A buffer of packed PCM samples of 16, 20, 24 or 32 bits that can be averaged with another of the same shape.
// 16- and 32-bit samples are little-endian; 20- and 24-bit samples take three bytes, most significant first.
#pragma once

#include <cstdint>

class MixSampleBuffer {
 public:
  MixSampleBuffer() = default;
  ~MixSampleBuffer() { release(); }
  MixSampleBuffer(const MixSampleBuffer&) = delete;
  MixSampleBuffer& operator=(const MixSampleBuffer&) = delete;

  // Replaces the buffer by count zeroed samples (128 spare bytes behind them); false for 0 bits, a count of 0 or
  // less, a size beyond 32 bits, or a failed allocation.
  bool allocate(uint8_t bits, int32_t count);
  void clear();
  void release();
  // Every sample becomes the mean of itself and other's (each halved, then added); nothing unless both have the
  // same bits, count and size.
  void average(const MixSampleBuffer& other);

  uint8_t* bytes() const { return mpBytes; }
  uint8_t bits() const { return muBits; }
  int32_t count() const { return miCount; }
  int32_t byteCount() const { return miByteCount; }

 private:
  uint8_t* mpBytes = nullptr;
  uint8_t muBits = 0;
  int32_t miCount = 0;
  int32_t miByteCount = 0;
};
