// The encoders' gather of sample bytes and the 24-bit pack by byte shuffles (SSSE3), for the translation units
// of the sets that have them; internal linkage, like DmaVectorCodecs.h.
#pragma once

#include <tmmintrin.h>

#include "DmaVectorCodecs.h"

namespace {

// Device words 4i..4i+3 into 16-bit units: unit 2g holds byte 3 - g of the two even words, unit 2g + 1 that of
// the two odd words; kReversed puts the later word of each pair first.
template <bool kReversed>
__m128i groupBytesOfFour(__m128i words) {
  constexpr int a = kReversed ? 2 : 0;
  constexpr int b = kReversed ? 0 : 2;
  return _mm_shuffle_epi8(
      words, _mm_setr_epi8(4 * a + 3, 4 * b + 3, 4 * a + 7, 4 * b + 7, 4 * a + 2, 4 * b + 2, 4 * a + 6, 4 * b + 6,
                           4 * a + 1, 4 * b + 1, 4 * a + 5, 4 * b + 5, -1, -1, -1, -1));
}

// gatherSampleBytes of the shuffling sets: the sample bytes of each group, each half in channel order or, with
// kReversed, in reverse channel order.
template <bool kReversed>
void gatherByShuffle(const __m128i* device, __m128i* sampleBytes) {
  __m128i four[4];
  for (int i = 0; i < 4; ++i) {
    four[i] = groupBytesOfFour<kReversed>(device[kReversed ? 3 - i : i]);
  }
  // Units of four[0] and four[1], then of four[2] and four[3], side by side.
  const __m128i low01 = _mm_unpacklo_epi16(four[0], four[1]);
  const __m128i low23 = _mm_unpacklo_epi16(four[2], four[3]);
  const __m128i high01 = _mm_unpackhi_epi16(four[0], four[1]);
  const __m128i high23 = _mm_unpackhi_epi16(four[2], four[3]);
  sampleBytes[0] = _mm_unpacklo_epi32(low01, low23);
  sampleBytes[1] = _mm_unpackhi_epi32(low01, low23);
  sampleBytes[2] = _mm_unpacklo_epi32(high01, high23);
}

inline __m128i pack24ByShuffle(__m128i w) {
  return _mm_shuffle_epi8(w, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
}

}  // namespace
