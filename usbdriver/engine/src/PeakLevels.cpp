/*
 * Raises each channel's stored peak to the largest magnitude found in a block of interleaved
 * samples. Peaks are never lowered here, so they hold across blocks until the caller resets them.
 */
#include "engine/PeakLevels.h"

#include <algorithm>

namespace {

constexpr LONG k24BitLimit = 0x800000;
constexpr LONG kSaturated24 = 0x7FFFFF00;

// The sample negated when negative, in unsigned arithmetic: the most negative value maps to itself.
LONG magnitude(LONG sample) {
  return sample < 0 ? static_cast<LONG>(0u - static_cast<ULONG>(sample)) : sample;
}

}  // namespace

void calcPeakLevels(const LONG* samples, ULONG channels, ULONG frames, PeakArray& peaks) {
  if (samples == nullptr) {
    return;
  }
  // Channels beyond the peak array are skipped, while the step between frames still uses the full
  // channel count.
  const ULONG scanned = std::min(channels, kPeakChannels);
  for (ULONG f = 0; f < frames; ++f, samples += channels) {
    for (ULONG k = 0; k < scanned; ++k) {
      const LONG m = magnitude(samples[k]);
      if (peaks[k] < m) {
        peaks[k] = m;
      }
    }
  }
}

void calcPeakLevels24(const LONG* samples, ULONG channels, ULONG frames, PeakArray& peaks) {
  if (samples == nullptr) {
    return;
  }
  const ULONG scanned = std::min(channels, kPeakChannels);
  LONG blockMax[kPeakChannels] = {};
  for (ULONG f = 0; f < frames; ++f, samples += channels) {
    for (ULONG k = 0; k < scanned; ++k) {
      blockMax[k] = std::max(blockMax[k], magnitude(samples[k]));
    }
  }
  for (ULONG k = 0; k < scanned; ++k) {
    // Scales 24 bits to 32: 0x123456 becomes 0x12345600. A magnitude of 0x800000 would shift into
    // the sign bit, so it is capped.
    const LONG host = blockMax[k] >= k24BitLimit ? kSaturated24 : blockMax[k] << 8;
    if (peaks[k] < host) {
      peaks[k] = host;
    }
  }
}
