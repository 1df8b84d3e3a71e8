// Built with SSE2 enabled in every width; nothing here runs unless the processor has it.
#include <emmintrin.h>

#include "codecs/SaturatedMix.h"
#include "vncore/SampleArray.h"

namespace {

// a + b per 32-bit lane, saturating. The wrapped sum lies below a exactly when b is negative, unless the
// sum overflowed; an overflow goes to the limit on the side of b's sign.
inline __m128i addSaturated(__m128i a, __m128i b) {
  const __m128i sum = _mm_add_epi32(a, b);
  const __m128i negative = _mm_srai_epi32(b, 31);
  const __m128i overflow = _mm_xor_si128(_mm_cmpgt_epi32(a, sum), negative);
  const __m128i limit = _mm_xor_si128(negative, _mm_set1_epi32(0x7FFFFFFF));
  return _mm_xor_si128(sum, _mm_and_si128(overflow, _mm_xor_si128(sum, limit)));
}

// The smaller of v and limit per 32-bit lane (above: v is greater), or the greater (below: limit is).
inline __m128i clampAbove(__m128i v, __m128i limit) {
  const __m128i above = _mm_cmpgt_epi32(v, limit);
  return _mm_or_si128(_mm_andnot_si128(above, v), _mm_and_si128(above, limit));
}

inline __m128i clampBelow(__m128i v, __m128i limit) {
  const __m128i below = _mm_cmpgt_epi32(limit, v);
  return _mm_or_si128(_mm_andnot_si128(below, v), _mm_and_si128(below, limit));
}

inline __m128i load(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(std::int32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Lanes whose wrapped sum overflowed have their sign bit set: a and b of one sign, the sum of the other.
inline __m128i overflowSigns(__m128i a, __m128i b, __m128i sum) {
  return _mm_and_si128(_mm_xor_si128(sum, a), _mm_xor_si128(sum, b));
}

}  // namespace

void addSamplesSaturatedSse2(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  std::int32_t i = 0;
  // Audio rarely overflows: eight wrapped sums are stored as they are unless one of them overflowed.
  for (; i + 8 <= count; i += 8) {
    const __m128i a0 = load(destination + i);
    const __m128i a1 = load(destination + i + 4);
    const __m128i b0 = load(source + i);
    const __m128i b1 = load(source + i + 4);
    __m128i sum0 = _mm_add_epi32(a0, b0);
    __m128i sum1 = _mm_add_epi32(a1, b1);
    const __m128i overflow = _mm_or_si128(overflowSigns(a0, b0, sum0), overflowSigns(a1, b1, sum1));
    if (_mm_movemask_ps(_mm_castsi128_ps(overflow)) != 0) {
      sum0 = addSaturated(a0, b0);
      sum1 = addSaturated(a1, b1);
    }
    store(destination + i, sum0);
    store(destination + i + 4, sum1);
  }
  for (; i + 4 <= count; i += 4) {
    store(destination + i, addSaturated(load(destination + i), load(source + i)));
  }
  addSamplesSaturatedScalar(destination + i, source + i, count - i);
}

void clipShiftSamples24Sse2(std::int32_t* samples, std::int32_t count) {
  const __m128i high = _mm_set1_epi32(0x7FFFFF);
  const __m128i low = _mm_set1_epi32(-0x800000);
  std::int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    store(samples + i, _mm_slli_epi32(clampBelow(clampAbove(load(samples + i), high), low), 8));
  }
  clipShiftSamples24(samples + i, count - i);
}
