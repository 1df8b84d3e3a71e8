#include "LoopbackCheck.h"

namespace asiodemo {

LoopbackVerdict checkLoopback(const std::vector<std::uint32_t>& recording, std::uint32_t stride,
                              std::uint32_t channels, const LoopbackSignal& signal, std::uint32_t rate,
                              std::uint64_t played) {
  LoopbackVerdict verdict;
  if (stride == 0 || channels == 0 || (channels == 1 && signal.sineOnFirst)) {
    return verdict;
  }
  const std::size_t frames = recording.size() / stride;
  const std::uint32_t keyed = channels - 1;
  std::uint64_t n = 0;
  for (std::size_t p = 0; p < frames && n < played; ++p) {
    const std::uint32_t* frame = &recording[p * stride];
    if (verdict.roundTrip < 0) {
      const std::uint32_t counter = signal.counterIn(frame[keyed] >> 8);
      if (counter == 0) {
        continue;
      }
      n = counter - 1;
      verdict.roundTrip = static_cast<std::int64_t>(p - n);
    }
    bool same = true;
    bool silent = true;
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t mask = signal.maskOf(c);
      const std::uint32_t got = (frame[c] >> 8) & mask;
      same = same && got == (static_cast<std::uint32_t>(signal.valueAt(n, c, rate)) & mask);
      silent = silent && got == 0;
    }
    if (same) {
      ++verdict.verified;
      ++n;
    } else if (silent) {
      ++verdict.insertedSilence;
    } else {
      verdict.firstMismatch = verdict.firstMismatch < 0 ? static_cast<std::int64_t>(p) : verdict.firstMismatch;
      ++verdict.mismatched;
      ++n;
    }
  }
  return verdict;
}

}  // namespace asiodemo
