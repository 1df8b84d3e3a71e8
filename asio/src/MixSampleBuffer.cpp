/*
 * Keeps one block of packed samples and mixes a second block into it. allocate settles the width
 * and count by which average later walks both blocks. average decodes each pair to signed 32-bit
 * values, adds their halves and packs the sum back in place, so it needs no further buffer.
 */
#include "MixSampleBuffer.h"

#include <cstring>
#include <limits>

#include "devices/BytesPerSample.h"
#include "vncore/Memory.h"

namespace {

constexpr int64_t kSpareBytes = 128;

int32_t readSample(const uint8_t* p, uint32_t width) {
  switch (width) {
    case 2:
      return static_cast<int16_t>(p[0] | p[1] << 8);
    case 3: {
      const uint32_t value = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      // Shifting the 24-bit value to the top and back extends its sign: bytes FF FF FE give
      // 0x00FFFFFE, then 0xFFFFFE00, then -2.
      return static_cast<int32_t>(value << 8) >> 8;
    }
    default:
      return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
  }
}

void writeSample(uint8_t* p, uint32_t width, int32_t sample) {
  const auto value = static_cast<uint32_t>(sample);
  if (width == 3) {
    p[0] = static_cast<uint8_t>(value >> 16);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value);
    return;
  }
  for (uint32_t i = 0; i < width; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

bool MixSampleBuffer::allocate(uint8_t bits, int32_t count) {
  if (bits == 0 || count <= 0) {
    return false;
  }
  // The product is 64-bit so that the limit below sees the true size; 2^30 samples of four bytes
  // would wrap to 0 in 32 bits.
  const int64_t bytes = int64_t{count} * bytesPerSampleFromBits(bits);
  if (bytes + kSpareBytes > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  // The refusals above keep the old samples; from here on they are gone, even when the allocation
  // fails.
  release();
  mpBytes = static_cast<uint8_t*>(Core::alloc(static_cast<size_t>(bytes + kSpareBytes)));
  if (mpBytes == nullptr) {
    return false;
  }
  muBits = bits;
  miCount = count;
  miByteCount = static_cast<int32_t>(bytes);
  clear();
  return true;
}

void MixSampleBuffer::clear() {
  if (mpBytes != nullptr) {
    std::memset(mpBytes, 0, static_cast<size_t>(miByteCount));
  }
}

void MixSampleBuffer::release() {
  Core::free(mpBytes);
  mpBytes = nullptr;
  muBits = 0;
  miCount = 0;
  miByteCount = 0;
}

void MixSampleBuffer::average(const MixSampleBuffer& other) {
  const uint32_t width = bytesPerSampleFromBits(muBits);
  if (mpBytes == nullptr || other.mpBytes == nullptr || other.muBits != muBits || other.miCount != miCount ||
      other.miByteCount != miByteCount || width == 0) {
    return;
  }
  for (int32_t i = 0; i < miCount; ++i) {
    uint8_t* mine = mpBytes + static_cast<size_t>(i) * width;
    const uint8_t* theirs = other.mpBytes + static_cast<size_t>(i) * width;
    // Halving before adding keeps the sum within the sample's range: 32767 with 32767 gives 16383
    // + 16383 = 32766.
    writeSample(mine, width, (readSample(mine, width) >> 1) + (readSample(theirs, width) >> 1));
  }
}
