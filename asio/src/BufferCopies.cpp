/*
 * Holds the plain C++ transposes and picks, at each request, between them and the SSE2 forms. Both
 * directions share one planar layout and write silence for channels without a source. The vector
 * forms must give the same samples as these loops, so a change of result here needs the same
 * change there.
 */
#include "BufferCopies.h"

#include <cstddef>
#include <cstring>

namespace {

std::int32_t smallest(std::int32_t a, std::int32_t b) {
  return a < b ? a : b;
}

bool processorHasSse2() {
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline; on 32-bit x86 the processor has to be asked.
  return true;
#elif defined(__i386__)
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

}  // namespace

void deinterleavePortable(std::int32_t* planar, std::int32_t channelStride, std::int32_t frames,
                          std::int32_t planarChannels, const std::int32_t* source, std::int32_t stride,
                          std::int32_t channels) {
  for (std::int32_t c = 0; c < planarChannels; ++c) {
    std::int32_t* channel = planar + static_cast<std::ptrdiff_t>(c) * channelStride;
    if (c < channels && source != nullptr) {
      for (std::int32_t f = 0; f < frames; ++f) {
        channel[f] = source[static_cast<std::ptrdiff_t>(f) * stride + c];
      }
    } else if (frames > 0) {
      // The test on frames keeps a negative count from becoming a huge size_t.
      std::memset(channel, 0, static_cast<std::size_t>(frames) * sizeof(std::int32_t));
    }
  }
}

void interleaveShiftedPortable(std::int32_t* destination, std::int32_t stride, const std::int32_t* planar,
                               std::int32_t channelStride, std::int32_t frames, std::int32_t planarChannels,
                               std::int32_t channels) {
  // With stride 4, channels 2 and 8 planar channels, present is 2 and samples 2 and 3 of each
  // frame become 0.
  const std::int32_t present = planar != nullptr ? smallest(channels, planarChannels) : 0;
  for (std::int32_t f = 0; f < frames; ++f) {
    std::int32_t* frame = destination + static_cast<std::ptrdiff_t>(f) * stride;
    for (std::int32_t c = 0; c < stride; ++c) {
      frame[c] = c < present ? planar[static_cast<std::ptrdiff_t>(c) * channelStride + f] >> 8 : 0;
    }
  }
}

DeinterleaveFn selectedDeinterleave() {
  const DeinterleaveFn vector = deinterleaveSse2Form();
  return vector != nullptr && processorHasSse2() ? vector : deinterleavePortable;
}

InterleaveShiftedFn selectedInterleaveShifted() {
  const InterleaveShiftedFn vector = interleaveShiftedSse2Form();
  return vector != nullptr && processorHasSse2() ? vector : interleaveShiftedPortable;
}
