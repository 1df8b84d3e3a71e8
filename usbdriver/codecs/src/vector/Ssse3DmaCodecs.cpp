// The SSSE3 block codecs: the byte reversal of each half, the encoders' gather of sample bytes and the 24-bit
// pack are byte shuffles.
#include <tmmintrin.h>

#include "DmaVectorCodecs.h"
#include "ShuffleGather.h"
#include "codecs/DmaCodecSets.h"

namespace {

struct Ssse3Reverse {
  static __m128i reverseEachHalf(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  }
};

struct Ssse3 : ByTranspose<Ssse3Reverse> {
  static void gatherSampleBytes(const __m128i* device, __m128i* sampleBytes) {
    gatherByShuffle<false>(device, sampleBytes);
  }
  static __m128i pack24(__m128i w) { return pack24ByShuffle(w); }
};

}  // namespace

const DmaCodecSet& ssse3DmaCodecs() {
  return DmaVector<Ssse3>::set();
}
