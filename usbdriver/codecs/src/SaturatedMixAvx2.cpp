// Built with AVX2 in 64-bit builds; nothing here runs unless the processor has it and a SaturatedMixScope saved
// the caller's AVX state.
#include <immintrin.h>

#include "codecs/SaturatedMix.h"

namespace {

inline __m256i load(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void store(std::int32_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// a + b per 32-bit lane, saturating, as the SSE2 form computes it.
inline __m256i addSaturated(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi32(a, b);
  const __m256i negative = _mm256_srai_epi32(b, 31);
  const __m256i overflow = _mm256_xor_si256(_mm256_cmpgt_epi32(a, sum), negative);
  const __m256i limit = _mm256_xor_si256(negative, _mm256_set1_epi32(0x7FFFFFFF));
  return _mm256_xor_si256(sum, _mm256_and_si256(overflow, _mm256_xor_si256(sum, limit)));
}

// clipShiftSamples24: the sample clamped to -2^23 .. 2^23 - 1, then shifted left by 8.
inline __m256i clipShift24(__m256i v) {
  const __m256i clamped =
      _mm256_max_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(-0x800000));
  return _mm256_slli_epi32(clamped, 8);
}

// As in the SSE2 form: a sum of up to eight terms within -2^28 .. 2^28 - 1 is exact with wrapped adds.
constexpr std::int32_t kQuietBias = 1 << 28;
constexpr std::int32_t kLoudBits = static_cast<std::int32_t>(0xE0000000u);

template <bool Accumulate>
inline const std::int32_t* termOf(const std::int32_t* destination, const std::int32_t* const* sources,
                                  std::int32_t offset, int index) {
  return (Accumulate ? (index == 0 ? destination : sources[index - 1]) : sources[index]) + offset;
}

template <int Sources, bool Accumulate>
__attribute__((noinline)) __m256i sumEightLoud(const std::int32_t* destination, const std::int32_t* const* sources,
                                               std::int32_t offset) {
  constexpr int kTerms = Sources + (Accumulate ? 1 : 0);
  __m256i sum = load(termOf<Accumulate>(destination, sources, offset, 0));
  for (int index = 1; index < kTerms; ++index) {
    sum = addSaturated(sum, load(termOf<Accumulate>(destination, sources, offset, index)));
  }
  return sum;
}

// Eight samples at offset of every term, summed: exactly when every term is quiet, else by saturating adds in
// the terms' order.
template <int Sources, bool Accumulate>
inline __m256i sumEight(const std::int32_t* destination, const std::int32_t* const* sources, std::int32_t offset) {
  constexpr int kTerms = Sources + (Accumulate ? 1 : 0);
  const __m256i bias = _mm256_set1_epi32(kQuietBias);
  __m256i sum = _mm256_add_epi32(load(termOf<Accumulate>(destination, sources, offset, 0)), bias);
  __m256i loud = sum;
  for (int index = 1; index < kTerms; ++index) {
    const __m256i next = _mm256_add_epi32(load(termOf<Accumulate>(destination, sources, offset, index)), bias);
    loud = _mm256_or_si256(loud, next);
    sum = _mm256_add_epi32(sum, next);
  }
  if (!_mm256_testz_si256(loud, _mm256_set1_epi32(kLoudBits))) {
    return sumEightLoud<Sources, Accumulate>(destination, sources, offset);
  }
  return _mm256_sub_epi32(sum, _mm256_set1_epi32(static_cast<std::int32_t>(std::uint32_t{kQuietBias} * kTerms)));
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
    __m256i sum;
    if constexpr (Sources + (Accumulate ? 1 : 0) == 0) {
      sum = _mm256_setzero_si256();
    } else {
      sum = sumEight<Sources, Accumulate>(destination, sources, i);
    }
    if constexpr (Clip) {
      sum = clipShift24(sum);
    }
    store(destination + i, sum);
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

void mixSamplesSaturatedAvx2(const SampleMixRun& run) {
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
