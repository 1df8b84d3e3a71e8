// The soak's keyed signal: what its checks let through and what they catch.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KeyedSignal.h"

namespace systest {
namespace {

using soak::kChannels;

// The frame n of the mix of the sources in set (bit s: source s) in a stretch of phase, as host words.
std::vector<std::uint32_t> mixFrame(std::uint32_t set, std::uint64_t n, std::uint32_t phase = 0) {
  // Source s plays frame n + 11 * s, so the sources are at different frames within one mix: for n
  // = 5, source 0 is at 5 and source 1 at 16.
  std::vector<std::uint32_t> frame(kChannels);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    std::int32_t sum = 0;
    for (std::uint32_t s = 0; s < soak::kSources; ++s) {
      sum += (set >> s & 1) != 0 ? soak::keyedSample(s, n + 11 * s, c, phase) : 0;
    }
    // The sum moves up 8 bits, leaving the low byte of the host word zero; the cast comes first so
    // that the shift is done on an unsigned value.
    frame[c] = static_cast<std::uint32_t>(sum) << 8;
  }
  return frame;
}

// The 600 frames run well past frame 256, and each source's field has to stay nonzero throughout,
// as a mix of no sources is all zero words.
TEST(SoakKeyedSignal, EverySourceReadsBackOutOfTheMix) {
  for (std::uint32_t phase : {0u, 1u}) {
    for (std::uint64_t n = 0; n < 600; ++n) {
      const std::vector<std::uint32_t> frame = mixFrame((1u << soak::kSources) - 1, n, phase);
      EXPECT_FALSE(soak::frameFault(frame).has_value()) << n;
      for (std::uint32_t s = 0; s < soak::kSources; ++s) {
        EXPECT_NE(soak::fieldOf(s, frame[0]), 0u);
      }
    }
  }
  EXPECT_FALSE(soak::frameFault(mixFrame(0, 0)).has_value()) << "silence";
  std::vector<std::uint32_t> stray = mixFrame(1, 5);
  // Only source 0 plays in this frame; the top bit is set in channel 1 alone, so the check has to
  // look beyond channel 0.
  stray[1] |= 0x80000000;
  EXPECT_TRUE(soak::frameFault(stray).has_value()) << "the sign bit is no source's";
}

// A frame the source played in its stretch of phase, or silence.
struct Played {
  std::uint64_t n;
  std::uint32_t phase;
};
// Recognized by n alone, a frame number no case plays; its phase is not looked at.
constexpr Played kSilence{~std::uint64_t{0}, 0};

// Each case feeds a fresh checker frame by frame and compares whether any frame was reported, not
// which one.
TEST(SoakKeyedSignal, TheStretchCheckCatchesLostDoubledAndCorruptFrames) {
  struct Case {
    const char* name;
    std::vector<Played> frames;  // as read, in a stretch of phase 1
    bool corruptLast;
    bool gapReportedBeforeLast;
    bool fault;
  };
  const Case cases[] = {
      {"in order after the latency", {kSilence, kSilence, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, false, false, false},
      {"across the wrap of the field", {{252, 1}, {253, 1}, {254, 1}, {255, 1}, {256, 1}}, false, false, false},
      {"the previous stretch's end, silence, then this one",
       {{90, 0}, {91, 0}, kSilence, {0, 1}, {1, 1}},
       false,
       false,
       false},
      {"a frame lost", {{0, 1}, {1, 1}, {2, 1}, {4, 1}}, false, false, true},
      {"a frame doubled", {{0, 1}, {1, 1}, {2, 1}, {2, 1}}, false, false, true},
      {"silence inside the stretch", {{0, 1}, {1, 1}, kSilence}, false, false, true},
      {"the previous stretch inside this one", {{0, 1}, {1, 1}, {2, 0}}, false, false, true},
      {"a channel corrupted", {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, true, false, true},
      {"a gap the host was told of", {{0, 1}, {1, 1}, {2, 1}, {40, 1}}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    soak::StretchChecker checker;
    // The checker expects phase 1, so frames of phase 0 count as the previous stretch's: accepted
    // before this stretch begins, a fault inside it.
    checker.beginStretch(1);
    bool fault = false;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Played& played = c.frames[i];
      // Source 0 plays alone and has no offset, so the frame holds exactly played.n.
      std::vector<std::uint32_t> frame = played.n == kSilence.n ? mixFrame(0, 0) : mixFrame(1, played.n, played.phase);
      const bool last = i + 1 == c.frames.size();
      if (last && c.corruptLast) {
        // Bit 8 of the word is the sample's lowest bit, so the smallest possible change in one
        // channel has to be caught.
        frame[1] ^= 0x100;
      }
      if (last && c.gapReportedBeforeLast) {
        // Called before the frame that jumps: 2 to 40 then passes, while the lost frame case, 2 to
        // 4 without this call, is a fault.
        checker.allowGap();
      }
      // Once a fault is found, the short circuit feeds the checker no more frames.
      fault = fault || checker.feed(0, frame).has_value();
    }
    EXPECT_EQ(fault, c.fault);
  }
}

}  // namespace
}  // namespace systest
