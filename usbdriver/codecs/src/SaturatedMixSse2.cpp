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

namespace {

// clipShiftSamples24 of four samples: a sample outside -2^23 .. 2^23 - 1 (its top nine bits, offset by 2^23, not
// all clear) becomes the limit on its sign's side.
inline __m128i clipShift24(__m128i v) {
  const __m128i inside =
      _mm_cmpeq_epi32(_mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x800000)), 24), _mm_setzero_si128());
  const __m128i limit = _mm_xor_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(0x7FFFFF));
  return _mm_slli_epi32(_mm_xor_si128(v, _mm_andnot_si128(inside, _mm_xor_si128(v, limit))), 8);
}

// A sum of up to eight terms, each within -2^28 .. 2^28 - 1, cannot overflow at any step, so its wrapped adds are
// exact and equal the saturating ones. A term lies inside when term + 2^28 has none of its three top bits set.
constexpr std::int32_t kQuietBias = 1 << 28;
constexpr std::int32_t kLoudBits = static_cast<std::int32_t>(0xE0000000u);

// The index-th term of the eight samples at offset: the destination's when Accumulate comes first.
template <bool Accumulate>
inline const std::int32_t* termOf(const std::int32_t* destination, const std::int32_t* const* sources,
                                  std::int32_t offset, int index) {
  return (Accumulate ? (index == 0 ? destination : sources[index - 1]) : sources[index]) + offset;
}

// Eight samples of every term with a saturating add per term in the terms' order. Kept out of line, so that the
// quiet loop keeps its values in registers.
template <int Sources, bool Accumulate>
__attribute__((noinline)) void sumEightLoud(const std::int32_t* destination, const std::int32_t* const* sources,
                                            std::int32_t offset, __m128i* sums) {
  constexpr int kTerms = Sources + (Accumulate ? 1 : 0);
  const auto term = [&](int index) { return termOf<Accumulate>(destination, sources, offset, index); };
  __m128i sum0 = load(term(0));
  __m128i sum1 = load(term(0) + 4);
  for (int index = 1; index < kTerms; ++index) {
    sum0 = addSaturated(sum0, load(term(index)));
    sum1 = addSaturated(sum1, load(term(index) + 4));
  }
  sums[0] = sum0;
  sums[1] = sum1;
}

// Eight samples at offset of every term (the destination's first when Accumulate), summed into sums[0..1]: exactly
// when every term is quiet, else as sumEightLoud does. The quiet sum adds the biased terms (the quiet test's own
// values) and takes the bias away once, modulo 2^32.
template <int Sources, bool Accumulate>
inline void sumEight(const std::int32_t* destination, const std::int32_t* const* sources, std::int32_t offset,
                     __m128i* sums) {
  constexpr int kTerms = Sources + (Accumulate ? 1 : 0);
  const auto term = [&](int index) { return termOf<Accumulate>(destination, sources, offset, index); };
  const __m128i bias = _mm_set1_epi32(kQuietBias);
  __m128i sum0 = _mm_add_epi32(load(term(0)), bias);
  __m128i sum1 = _mm_add_epi32(load(term(0) + 4), bias);
  __m128i loud = _mm_or_si128(sum0, sum1);
  for (int index = 1; index < kTerms; ++index) {
    const __m128i next0 = _mm_add_epi32(load(term(index)), bias);
    const __m128i next1 = _mm_add_epi32(load(term(index) + 4), bias);
    loud = _mm_or_si128(loud, _mm_or_si128(next0, next1));
    sum0 = _mm_add_epi32(sum0, next0);
    sum1 = _mm_add_epi32(sum1, next1);
  }
  const __m128i totalBias = _mm_set1_epi32(static_cast<std::int32_t>(std::uint32_t{kQuietBias} * kTerms));
  sum0 = _mm_sub_epi32(sum0, totalBias);
  sum1 = _mm_sub_epi32(sum1, totalBias);
  const __m128i quiet = _mm_cmpeq_epi32(_mm_and_si128(loud, _mm_set1_epi32(kLoudBits)), _mm_setzero_si128());
  if (_mm_movemask_epi8(quiet) != 0xFFFF) {
    sumEightLoud<Sources, Accumulate>(destination, sources, offset, sums);
    return;
  }
  sums[0] = sum0;
  sums[1] = sum1;
}

template <int Sources, bool Accumulate, bool Clip>
void mixRun(const SampleMixRun& run) {
  std::int32_t* const destination = run.destination;
  const std::int32_t* sources[SampleMixRun::kMostSources] = {};
  for (int source = 0; source < Sources; ++source) {
    sources[source] = run.sources[source];
  }
  const std::int32_t count = run.count;  // the stores may alias run
  std::int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i sums[2];
    if constexpr (Sources + (Accumulate ? 1 : 0) == 0) {
      sums[0] = sums[1] = _mm_setzero_si128();
    } else {
      sumEight<Sources, Accumulate>(destination, sources, i, sums);
    }
    if constexpr (Clip) {
      sums[0] = clipShift24(sums[0]);
      sums[1] = clipShift24(sums[1]);
    }
    store(destination + i, sums[0]);
    store(destination + i + 4, sums[1]);
  }
  SampleMixRun tail = run;
  tail.destination = destination + i;
  for (int source = 0; source < Sources; ++source) {
    tail.sources[source] = sources[source] + i;
  }
  tail.count = count - i;
  mixSamplesSaturatedScalar(tail);
}

template <int Sources>
void mixRunOf(const SampleMixRun& run) {
  if (run.accumulate) {
    run.clip ? mixRun<Sources, true, true>(run) : mixRun<Sources, true, false>(run);
  } else {
    run.clip ? mixRun<Sources, false, true>(run) : mixRun<Sources, false, false>(run);
  }
}

}  // namespace

void mixSamplesSaturatedSse2(const SampleMixRun& run) {
  switch (run.sourceCount) {
    case 0:
      return mixRunOf<0>(run);
    case 1:
      return mixRunOf<1>(run);
    case 2:
      return mixRunOf<2>(run);
    case 3:
      return mixRunOf<3>(run);
    case 4:
      return mixRunOf<4>(run);
    default:
      return mixSamplesSaturatedScalar(run);
  }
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
