// The SSSE3 block codecs: the byte reversal of each half is one byte shuffle.
#include <tmmintrin.h>

#include "DmaVectorCodecs.h"
#include "codecs/DmaCodecSets.h"

namespace {

struct Ssse3Reverse {
  static __m128i reverseEachHalf(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
  }
};

using Ssse3 = ByTranspose<Ssse3Reverse>;

}  // namespace

const DmaCodecSet& ssse3DmaCodecs() {
  return DmaVector<Ssse3>::set();
}
