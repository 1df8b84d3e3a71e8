// The GFNI block codecs: one affine transformation over GF(2) per pair of 8 x 8 bit matrices does the
// transpose (and the reversal of the lane order) that the other sets do by shifts and masks; the gathers and
// the 24-bit pack are SSSE3 byte shuffles. GF2P8AFFINEQB in
// its SSE form uses the SSE registers only.
#include <immintrin.h>

#include "DmaVectorCodecs.h"
#include "ShuffleGather.h"
#include "codecs/DmaCodecSets.h"

namespace {

// Result byte k, bit j of each half is the parity of matrix byte 7 - j and byte k of the constant: with byte k
// of the constant 1 << k it is bit k of matrix byte 7 - j, with 1 << (7 - k) bit 7 - k.
constexpr long long kBitOfByteK = 0x8040201008040201ll;
constexpr long long kBitOfByte7MinusK = 0x0102040810204080ll;

struct Gfni {
  // Byte k, bit j: bit k of lane 7 - j, which is the transpose of the reversed lanes.
  static __m128i sampleBytesOfLanes(__m128i lanes) {
    return _mm_gf2p8affine_epi64_epi8(_mm_set1_epi64x(kBitOfByteK), lanes, 0);
  }
  // The sample bytes of each half in reverse channel order, so that matrix byte 7 - j is the sample byte of
  // half channel j.
  static void gatherSampleBytes(const __m128i* device, __m128i* sampleBytes) {
    gatherByShuffle<true>(device, sampleBytes);
  }
  // Byte k, bit j: bit 7 - k of the sample byte of half channel j.
  static __m128i lanesOfSampleBytes(__m128i reversedSampleBytes) {
    return _mm_gf2p8affine_epi64_epi8(_mm_set1_epi64x(kBitOfByte7MinusK), reversedSampleBytes, 0);
  }
  static __m128i pack24(__m128i w) { return pack24ByShuffle(w); }
};

}  // namespace

const DmaCodecSet& gfniDmaCodecs() {
  return DmaVector<Gfni>::set();
}
