// Built with AVX2 in 64-bit builds; nothing here runs unless the processor has it and a SaturatedMixScope saved
// the caller's AVX state.
#include <immintrin.h>

#include "SaturatedMixRuns.h"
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

struct Avx2Lanes {
  using Block = __m256i;

  static Block zero() { return _mm256_setzero_si256(); }

  template <int Terms>
  __attribute__((noinline)) static Block sumEightLoud(const std::int32_t* const* terms, std::int32_t offset) {
    __m256i sum = load(terms[0] + offset);
    for (int index = 1; index < Terms; ++index) {
      sum = addSaturated(sum, load(terms[index] + offset));
    }
    return sum;
  }

  // Exactly when every term is quiet, else by saturating adds in the terms' order.
  template <int Terms>
  static Block sumEight(const std::int32_t* const* terms, std::int32_t offset) {
    const __m256i bias = _mm256_set1_epi32(kSaturatedMixQuietBias);
    __m256i sum = _mm256_add_epi32(load(terms[0] + offset), bias);
    __m256i loud = sum;
    for (int index = 1; index < Terms; ++index) {
      const __m256i next = _mm256_add_epi32(load(terms[index] + offset), bias);
      loud = _mm256_or_si256(loud, next);
      sum = _mm256_add_epi32(sum, next);
    }
    if (!_mm256_testz_si256(loud, _mm256_set1_epi32(kSaturatedMixLoudBits))) {
      return sumEightLoud<Terms>(terms, offset);
    }
    return _mm256_sub_epi32(
        sum, _mm256_set1_epi32(static_cast<std::int32_t>(std::uint32_t{kSaturatedMixQuietBias} * Terms)));
  }

  static Block clipShift24(Block v) { return ::clipShift24(v); }

  static void store(std::int32_t* p, Block v) { ::store(p, v); }
};

}  // namespace

void mixSamplesSaturatedAvx2(const SampleMixRun& run) {
  SaturatedMixRuns<Avx2Lanes>::mix(run);
}
