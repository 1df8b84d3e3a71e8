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

}  // namespace

void addSamplesSaturatedSse2(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i first = addSaturated(load(destination + i), load(source + i));
    const __m128i second = addSaturated(load(destination + i + 4), load(source + i + 4));
    store(destination + i, first);
    store(destination + i + 4, second);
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
