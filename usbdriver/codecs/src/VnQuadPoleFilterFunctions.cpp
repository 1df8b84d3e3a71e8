// The filter functions: both channels of a pair in one SSE2 register of two doubles. Sums run left to
// right in a fixed order and are never contracted, so results are the same bits in every build.
#include <emmintrin.h>

#include <cstdint>

#include "codecs/VnQuadPoleFilterData.h"

namespace {

constexpr int kPoles = 4;

// The coefficient block held in registers for the length of one block.
class PairFilter {
 public:
  explicit PairFilter(const VnQuadPoleCoefficients& block) {
    for (int k = 0; k < kPoles; ++k) {
      mX[k] = _mm_load_pd(block.mInputHistory[k]);
      mY[k] = _mm_load_pd(block.mOutputHistory[k]);
      mB[k] = _mm_load_pd(block.mFeedForward[k]);
      mA[k] = _mm_load_pd(block.mFeedback[k]);
    }
    mGain = _mm_load_pd(block.mGain);
    mScale = _mm_load_pd(block.mInputScale);
  }

  void storeHistories(VnQuadPoleCoefficients& block) const {
    for (int k = 0; k < kPoles; ++k) {
      _mm_store_pd(block.mInputHistory[k], mX[k]);
      _mm_store_pd(block.mOutputHistory[k], mY[k]);
    }
  }

  // Samples 0 and 1 at source, as doubles in -1 <= v < 1.
  __m128d read(const std::int32_t* source) const {
    return _mm_div_pd(_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source))), mScale);
  }

  // y[n] = x[n] + b1 x[n-1] + ... + b4 x[n-4] + a1 y[n-1] + ... + a4 y[n-4], summed in this order.
  __m128d step(__m128d v) {
    __m128d sum = v;
    for (int k = 0; k < kPoles; ++k) {
      sum = _mm_add_pd(sum, _mm_mul_pd(mB[k], mX[k]));
    }
    for (int k = 0; k < kPoles; ++k) {
      sum = _mm_add_pd(sum, _mm_mul_pd(mA[k], mY[k]));
    }
    shift(mX, v);
    shift(mY, sum);
    return sum;
  }

  // y x gain rounded in the current rounding mode, clamped to 24 bits, into bits 31..8 of samples 0
  // and 1 at destination. The clamp comes first, in double: the conversion has no saturation.
  void write(std::int32_t* destination, __m128d y) const {
    const __m128d scaled = _mm_mul_pd(y, mGain);
    const __m128d clamped = _mm_min_pd(_mm_max_pd(scaled, _mm_set1_pd(-8388608.0)), _mm_set1_pd(8388607.0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_slli_epi32(_mm_cvtpd_epi32(clamped), 8));
  }

 private:
  static void shift(__m128d (&history)[kPoles], __m128d newest) {
    for (int k = kPoles - 1; k > 0; --k) {
      history[k] = history[k - 1];
    }
    history[0] = newest;
  }

  __m128d mX[kPoles];
  __m128d mY[kPoles];
  __m128d mB[kPoles];
  __m128d mA[kPoles];
  __m128d mGain;
  __m128d mScale;
};

template <bool kUpSampling>
void runFilter(VnQuadPoleFilterData* data) {
  if (data == nullptr || data->mpSource == nullptr || data->mpDestination == nullptr ||
      data->mpCoefficients == nullptr || reinterpret_cast<std::uintptr_t>(data->mpCoefficients) % 16 != 0) {
    return;
  }
  VnQuadPoleCoefficients& block = *data->mpCoefficients;
  const auto channels = static_cast<std::int32_t>(block.mChannels);
  if (channels < 2) {
    return;
  }
  const std::int32_t frames = data->mCount / channels;
  if (frames <= 0) {
    return;
  }
  PairFilter filter(block);
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    const std::int32_t offset = frame * channels;
    __m128d y = filter.step(filter.read(data->mpSource + offset));
    if constexpr (kUpSampling) {
      y = filter.step(_mm_setzero_pd());
    }
    filter.write(data->mpDestination + offset, y);
  }
  filter.storeHistories(block);
}

}  // namespace

void VnQuadPoleFilterFunction_SSE(VnQuadPoleFilterData* data) {
  runFilter<false>(data);
}

void VnQuadPoleFilterFunction_UpSampling_SSE(VnQuadPoleFilterData* data) {
  runFilter<true>(data);
}
