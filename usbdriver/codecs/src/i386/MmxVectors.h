// Helpers of the MMX/SSE members on 64-bit MMX vectors.
#pragma once

#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "platform/WinTypes.h"

namespace mmx {

inline __m64 load64(const BYTE* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline int load16(const BYTE* p) {
  USHORT v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Shifts every 16-bit element left by one bit (PSLLW by 1, done as PADDW, which more execution ports
// take). Within the 8 rounds of a lane group, the bits that cross from the low byte into the high
// byte of an element never reach the high byte's top bit.
inline __m64 shiftLeftOneBit(__m64 v) {
  return _mm_add_pi16(v, v);
}

// The low byte of every 16-bit element, zero-extended.
inline __m64 lowBytes(__m64 v) {
  return _mm_srli_pi16(_mm_slli_pi16(v, 8), 8);
}

inline __m64 highBytes(__m64 v) {
  return _mm_srli_pi16(v, 8);
}

}  // namespace mmx
