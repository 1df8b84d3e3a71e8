// The soak's keyed signal: what its checks let through and what they catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KeyedSignal.h"

namespace systest {
namespace {

using soak::kChannels;

// The frame n of the mix of the sources in set (bit s: source s), as host words.
std::vector<std::uint32_t> mixFrame(std::uint32_t set, std::uint64_t n) {
  std::vector<std::uint32_t> frame(kChannels);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    std::int32_t sum = 0;
    for (std::uint32_t s = 0; s < soak::kSources; ++s) {
      sum += (set >> s & 1) != 0 ? soak::keyedSample(s, n + 11 * s, c) : 0;
    }
    frame[c] = static_cast<std::uint32_t>(sum) << 8;
  }
  return frame;
}

TEST(SoakKeyedSignal, EverySourceReadsBackOutOfTheMix) {
  for (std::uint64_t n = 0; n < 600; ++n) {
    const std::vector<std::uint32_t> frame = mixFrame(7, n);
    EXPECT_FALSE(soak::frameFault(frame).has_value()) << n;
    for (std::uint32_t s = 0; s < soak::kSources; ++s) {
      EXPECT_NE(soak::fieldOf(s, frame[0]), 0u);
    }
  }
  EXPECT_FALSE(soak::frameFault(mixFrame(0, 0)).has_value()) << "silence";
}

TEST(SoakKeyedSignal, TheStretchCheckCatchesLostDoubledAndCorruptFrames) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> frames;  // the source's frame numbers in the order read; ~0: silence
    bool corruptLast;
    bool gapReportedBeforeLast;
    bool fault;
  };
  constexpr std::uint64_t kSilence = ~std::uint64_t{0};
  const Case cases[] = {
      {"in order after the latency", {kSilence, kSilence, 0, 1, 2, 3}, false, false, false},
      {"across the wrap of the field", {252, 253, 254, 255, 256}, false, false, false},
      {"a frame lost", {0, 1, 2, 4}, false, false, true},
      {"a frame doubled", {0, 1, 2, 2}, false, false, true},
      {"silence inside the stretch", {0, 1, 2, kSilence}, false, false, true},
      {"a channel corrupted", {0, 1, 2, 3}, true, false, true},
      {"a gap the host was told of", {0, 1, 2, 40}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soak::StretchChecker checker;
    checker.beginStretch();
    bool fault = false;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      std::vector<std::uint32_t> frame = c.frames[i] == kSilence ? mixFrame(0, 0) : mixFrame(1, c.frames[i]);
      const bool last = i + 1 == c.frames.size();
      if (last && c.corruptLast) {
        frame[1] ^= 0x100;
      }
      if (last && c.gapReportedBeforeLast) {
        checker.allowGap();
      }
      fault = fault || checker.feed(0, frame).has_value();
    }
    EXPECT_EQ(fault, c.fault);
  }
}

}  // namespace
}  // namespace systest
