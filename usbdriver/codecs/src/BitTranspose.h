// Bit-matrix helpers of the portable bit-sliced codecs.
//
// Eight lane bytes of one half, lane 0 in the most significant byte of a 64-bit word, form an 8 x 8
// bit matrix; its transpose holds in byte k the eight lane bits of lane bit k, lane 0 at bit 7, which
// is one byte of that channel's sample. The transpose is its own inverse, so the encoders use it the
// other way round.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/WinTypes.h"

namespace bitsliced {

// Moves bit 8r + c to bit 8c + r for r, c = 0..7.
constexpr std::uint64_t transposeBits8x8(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}
static_assert(transposeBits8x8(0x0000000000000002ull) == 0x0000000000000100ull);
static_assert(transposeBits8x8(0x8000000000000000ull) == 0x8000000000000000ull);
static_assert(transposeBits8x8(0x0100000000000000ull) == 0x0000000000000080ull);

constexpr std::uint64_t reverseBytes(std::uint64_t x) {
  x = (x & 0x00FF00FF00FF00FFull) << 8 | ((x >> 8) & 0x00FF00FF00FF00FFull);
  x = (x & 0x0000FFFF0000FFFFull) << 16 | ((x >> 16) & 0x0000FFFF0000FFFFull);
  return x << 32 | x >> 32;
}
static_assert(reverseBytes(0x0102030405060708ull) == 0x0807060504030201ull);

// Bytes 0, 2, 4 and 6 of x as bytes 0..3 of the result.
constexpr std::uint64_t evenBytes(std::uint64_t x) {
  x &= 0x00FF00FF00FF00FFull;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  return (x | x >> 16) & 0x00000000FFFFFFFFull;
}
static_assert(evenBytes(0x0706050403020100ull) == 0x06040200ull);

// The eight bytes at p, the first one in the least significant byte.
inline std::uint64_t loadLittleEndian64(const BYTE* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof(x));
  if constexpr (std::endian::native == std::endian::big) {
    x = reverseBytes(x);
  }
  return x;
}

// The bit matrix of byte `part` of lane words 0..7 at p (part 1: the high byte of 16-bit lanes), lane
// 0 in the most significant byte.
template <ULONG LaneBytes>
std::uint64_t laneMatrix(const BYTE* p, ULONG part) {
  static_assert(LaneBytes == 1 || LaneBytes == 2);
  if constexpr (LaneBytes == 1) {
    return reverseBytes(loadLittleEndian64(p));
  } else {
    const std::uint64_t lanes0to3 = loadLittleEndian64(p) >> (8 * part);
    const std::uint64_t lanes4to7 = loadLittleEndian64(p + 8) >> (8 * part);
    return reverseBytes(evenBytes(lanes0to3) | evenBytes(lanes4to7) << 32);
  }
}

// Stores x at p[0..7], its most significant byte first.
inline void storeBigEndian64(BYTE* p, std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    x = reverseBytes(x);
  }
  std::memcpy(p, &x, sizeof(x));
}

}  // namespace bitsliced
