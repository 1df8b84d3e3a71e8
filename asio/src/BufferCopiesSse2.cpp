// The SSE2 forms of the buffer switch's transposes: blocks of 4 frames by 4 channels (then 2, then 1 channel)
// moved through registers, the frames left over one by one. Built with SSE2 in every width where the compiler
// targets x86; the selection runs them only on a processor that has it.
#include "BufferCopies.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

using std::ptrdiff_t;

inline __m128i load(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store(std::int32_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i loadPair(const std::int32_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void storePair(std::int32_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Rows r0..r3 of a 4 x 4 block become its columns.
inline void transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
  const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
  const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

std::int32_t smallest(std::int32_t a, std::int32_t b) {
  return a < b ? a : b;
}

void deinterleaveSse2(std::int32_t* planar, std::int32_t channelStride, std::int32_t frames,
                      std::int32_t planarChannels, const std::int32_t* source, std::int32_t stride,
                      std::int32_t channels) {
  std::int32_t present = source != nullptr ? smallest(channels, planarChannels) : 0;
  present = present < 0 ? 0 : present;
  const ptrdiff_t step = stride;
  const ptrdiff_t length = frames;
  const ptrdiff_t next = channelStride;
  std::int32_t c = 0;
  for (; c + 4 <= present; c += 4) {
    std::int32_t* d = planar + c * next;
    ptrdiff_t f = 0;
    for (; f + 4 <= length; f += 4) {
      const std::int32_t* s = source + f * step + c;
      __m128i r0 = load(s);
      __m128i r1 = load(s + step);
      __m128i r2 = load(s + 2 * step);
      __m128i r3 = load(s + 3 * step);
      transpose(r0, r1, r2, r3);
      store(d + f, r0);
      store(d + next + f, r1);
      store(d + 2 * next + f, r2);
      store(d + 3 * next + f, r3);
    }
    for (; f < length; ++f) {
      for (ptrdiff_t k = 0; k < 4; ++k) {
        d[k * next + f] = source[f * step + c + k];
      }
    }
  }
  if (c + 2 <= present) {
    std::int32_t* d = planar + c * next;
    ptrdiff_t f = 0;
    for (; f + 4 <= length; f += 4) {
      const std::int32_t* s = source + f * step + c;
      // [c f0, c+1 f0, c f1, c+1 f1] and the same for f2, f3 (whole vectors when the frames are pairs); each
      // reordered to [c, c, c+1, c+1].
      const __m128i first = step == 2 ? load(s) : _mm_unpacklo_epi64(loadPair(s), loadPair(s + step));
      const __m128i second =
          step == 2 ? load(s + 4) : _mm_unpacklo_epi64(loadPair(s + 2 * step), loadPair(s + 3 * step));
      const __m128i a = _mm_shuffle_epi32(first, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i b = _mm_shuffle_epi32(second, _MM_SHUFFLE(3, 1, 2, 0));
      store(d + f, _mm_unpacklo_epi64(a, b));
      store(d + next + f, _mm_unpackhi_epi64(a, b));
    }
    for (; f < length; ++f) {
      d[f] = source[f * step + c];
      d[next + f] = source[f * step + c + 1];
    }
    c += 2;
  }
  if (c < present) {
    std::int32_t* d = planar + c * next;
    for (ptrdiff_t f = 0; f < length; ++f) {
      d[f] = source[f * step + c];
    }
    ++c;
  }
  for (; c < planarChannels; ++c) {
    if (length > 0) {
      std::memset(planar + c * next, 0, static_cast<std::size_t>(length) * sizeof(std::int32_t));
    }
  }
}

// Frames interleaved group of channels by group of channels: the ring's part of a tile stays in the first-level
// cache, and only four channel buffers (whose strides may alias in the cache) are read at a time.
constexpr ptrdiff_t kTileFrames = 64;

// frames (at most a tile) of the first present channels; the frame's other samples (silent bytes) zeroed.
void interleaveTile(std::int32_t* destination, ptrdiff_t step, const std::int32_t* planar, ptrdiff_t next,
                    ptrdiff_t frames, std::int32_t present, std::size_t silent) {
  std::int32_t c = 0;
  for (; c + 4 <= present; c += 4) {
    const std::int32_t* s = planar + c * next;
    std::int32_t* d = destination + c;
    ptrdiff_t f = 0;
    for (; f + 4 <= frames; f += 4) {
      __m128i r0 = _mm_srai_epi32(load(s + f), 8);
      __m128i r1 = _mm_srai_epi32(load(s + next + f), 8);
      __m128i r2 = _mm_srai_epi32(load(s + 2 * next + f), 8);
      __m128i r3 = _mm_srai_epi32(load(s + 3 * next + f), 8);
      transpose(r0, r1, r2, r3);
      store(d + f * step, r0);
      store(d + (f + 1) * step, r1);
      store(d + (f + 2) * step, r2);
      store(d + (f + 3) * step, r3);
    }
    for (; f < frames; ++f) {
      for (ptrdiff_t k = 0; k < 4; ++k) {
        d[f * step + k] = s[k * next + f] >> 8;
      }
    }
  }
  if (c + 2 <= present) {
    const std::int32_t* left = planar + c * next;
    const std::int32_t* right = left + next;
    std::int32_t* d = destination + c;
    ptrdiff_t f = 0;
    for (; f + 4 <= frames; f += 4) {
      const __m128i l = _mm_srai_epi32(load(left + f), 8);
      const __m128i r = _mm_srai_epi32(load(right + f), 8);
      const __m128i low = _mm_unpacklo_epi32(l, r);
      const __m128i high = _mm_unpackhi_epi32(l, r);
      if (step == 2) {
        // A stereo ring: the two vectors are four whole frames.
        store(d + 2 * f, low);
        store(d + 2 * f + 4, high);
      } else {
        storePair(d + f * step, low);
        storePair(d + (f + 1) * step, _mm_srli_si128(low, 8));
        storePair(d + (f + 2) * step, high);
        storePair(d + (f + 3) * step, _mm_srli_si128(high, 8));
      }
    }
    for (; f < frames; ++f) {
      d[f * step] = left[f] >> 8;
      d[f * step + 1] = right[f] >> 8;
    }
    c += 2;
  }
  if (c < present) {
    const std::int32_t* s = planar + c * next;
    for (ptrdiff_t f = 0; f < frames; ++f) {
      destination[f * step + c] = s[f] >> 8;
    }
  }
  if (silent != 0) {
    for (ptrdiff_t f = 0; f < frames; ++f) {
      std::memset(destination + f * step + present, 0, silent);
    }
  }
}

void interleaveShiftedSse2(std::int32_t* destination, std::int32_t stride, const std::int32_t* planar,
                           std::int32_t channelStride, std::int32_t frames, std::int32_t planarChannels,
                           std::int32_t channels) {
  std::int32_t present = planar != nullptr ? smallest(smallest(channels, planarChannels), stride) : 0;
  present = present < 0 ? 0 : present;
  const ptrdiff_t step = stride;
  const std::size_t silent = stride > present ? static_cast<std::size_t>(stride - present) * sizeof(std::int32_t) : 0;
  for (ptrdiff_t first = 0; first < frames; first += kTileFrames) {
    const ptrdiff_t count = frames - first < kTileFrames ? frames - first : kTileFrames;
    interleaveTile(destination + first * step, step, present != 0 ? planar + first : nullptr, channelStride, count,
                   present, silent);
  }
}

}  // namespace

DeinterleaveFn deinterleaveSse2Form() {
  return deinterleaveSse2;
}

InterleaveShiftedFn interleaveShiftedSse2Form() {
  return interleaveShiftedSse2;
}

#else

DeinterleaveFn deinterleaveSse2Form() {
  return nullptr;
}

InterleaveShiftedFn interleaveShiftedSse2Form() {
  return nullptr;
}

#endif
