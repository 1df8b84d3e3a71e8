// The keyed signal of the soak: every source that plays into a device (each stream host and ASIO host, the sound
// service) owns a field of bits of the 24-bit sample and writes a counter there, one step per frame, with a
// per-channel offset that tells the source's stretches apart (phase 0 and 1 alternate at every attach or restart).
// The fields do not overlap, so the device's mix (and its loopback into the input ring) is their plain sum and every
// source can be read back out of any frame: silence is 0, a frame whose fields disagree between channels or that
// carries bits no source owns is corrupt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace soak {

inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::uint32_t kSources = 5;

// The 24-bit sample that source writes on channel of its frame n in a stretch of that phase (0 or 1).
std::int32_t keyedSample(std::uint32_t source, std::uint64_t n, std::uint32_t channel, std::uint32_t phase);
// The value of source's field in a host word (sample in bits 31..8); 0 when the source is silent there.
std::uint32_t fieldOf(std::uint32_t source, std::uint32_t word);
// Why one interleaved frame of host words is corrupt; none when every field is silent or a keyed value.
std::optional<std::string> frameFault(std::span<const std::uint32_t> frame);

// Follows one source's field through the frames of one stretch of input (from an attach or a restart on). Before
// the stretch's own signal arrives, the input may carry silence and the end of the source's previous stretch (the
// loopback's latency); once it is heard, every frame must carry its next value. A gap the client was told of (an
// underrun counted in its block) lets the next heard value start anew.
class StretchChecker {
 public:
  void beginStretch(std::uint32_t phase);
  void allowGap();
  // Checks one frame; the fault, if any.
  std::optional<std::string> feed(std::uint32_t source, std::span<const std::uint32_t> frame);

 private:
  std::uint32_t mPhase = 0;
  std::uint32_t mLast = 0;  // 0 until the stretch's signal is heard
  bool mGapAllowed = false;
};

}  // namespace soak
