// Built with SSE2 enabled in every width; nothing here runs unless the processor has it.
#include <emmintrin.h>

#include "SaturatedMixRuns.h"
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

namespace {

// clipShiftSamples24 of four samples: a sample outside -2^23 .. 2^23 - 1 (its top nine bits, offset by 2^23, not
// all clear) becomes the limit on its sign's side.
inline __m128i clipShift24(__m128i v) {
  const __m128i inside =
      _mm_cmpeq_epi32(_mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x800000)), 24), _mm_setzero_si128());
  const __m128i limit = _mm_xor_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(0x7FFFFF));
  return _mm_slli_epi32(_mm_xor_si128(v, _mm_andnot_si128(inside, _mm_xor_si128(v, limit))), 8);
}

struct Sse2Lanes {
  struct Block {
    __m128i low;
    __m128i high;
  };

  static Block zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }

  // A saturating add per term in the terms' order. Kept out of line, so that the quiet loop keeps its values in
  // registers.
  template <int Terms>
  __attribute__((noinline)) static Block sumEightLoud(const std::int32_t* const* terms, std::int32_t offset) {
    __m128i sum0 = load(terms[0] + offset);
    __m128i sum1 = load(terms[0] + offset + 4);
    for (int index = 1; index < Terms; ++index) {
      sum0 = addSaturated(sum0, load(terms[index] + offset));
      sum1 = addSaturated(sum1, load(terms[index] + offset + 4));
    }
    return {sum0, sum1};
  }

  // Exactly when every term is quiet, else as sumEightLoud does. The quiet sum adds the biased terms (the quiet
  // test's own values) and takes the bias away once, modulo 2^32.
  template <int Terms>
  static Block sumEight(const std::int32_t* const* terms, std::int32_t offset) {
    const __m128i bias = _mm_set1_epi32(kSaturatedMixQuietBias);
    __m128i sum0 = _mm_add_epi32(load(terms[0] + offset), bias);
    __m128i sum1 = _mm_add_epi32(load(terms[0] + offset + 4), bias);
    __m128i loud = _mm_or_si128(sum0, sum1);
    for (int index = 1; index < Terms; ++index) {
      const __m128i next0 = _mm_add_epi32(load(terms[index] + offset), bias);
      const __m128i next1 = _mm_add_epi32(load(terms[index] + offset + 4), bias);
      loud = _mm_or_si128(loud, _mm_or_si128(next0, next1));
      sum0 = _mm_add_epi32(sum0, next0);
      sum1 = _mm_add_epi32(sum1, next1);
    }
    const __m128i totalBias = _mm_set1_epi32(static_cast<std::int32_t>(std::uint32_t{kSaturatedMixQuietBias} * Terms));
    sum0 = _mm_sub_epi32(sum0, totalBias);
    sum1 = _mm_sub_epi32(sum1, totalBias);
    const __m128i quiet =
        _mm_cmpeq_epi32(_mm_and_si128(loud, _mm_set1_epi32(kSaturatedMixLoudBits)), _mm_setzero_si128());
    if (_mm_movemask_epi8(quiet) != 0xFFFF) {
      return sumEightLoud<Terms>(terms, offset);
    }
    return {sum0, sum1};
  }

  static Block clipShift24(Block v) { return {::clipShift24(v.low), ::clipShift24(v.high)}; }

  static void store(std::int32_t* p, Block v) {
    ::store(p, v.low);
    ::store(p + 4, v.high);
  }
};

}  // namespace

void mixSamplesSaturatedSse2(const SampleMixRun& run) {
  SaturatedMixRuns<Sse2Lanes>::mix(run);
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
