// The check of a loopback recording against the signal played. The first frame whose last ramp channel carries a
// counter is the return of output frame counter - 1; from there on every frame's signal fields must be those of the
// next output frame, bit for bit. A run of frames whose signal fields are all silent is silence inserted when the
// next frame after it goes on where the run began (the timeline shifted), frames lost when it goes on as many frames
// further (the timeline kept), and frames wrong otherwise; a frame that is neither is wrong, and the check goes on
// from the frame its counter names when that frame carries it (a jump).
#pragma once

#include <cstdint>
#include <vector>

#include "LoopbackSignal.h"

namespace asiodemo {

// The run starts of each kind a verdict keeps.
inline constexpr std::size_t kReportedPositions = 5;

struct LoopbackVerdict {
  std::int64_t roundTrip = -1;  // recorded frames before the first return; -1 when none came back
  std::uint64_t verified = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t insertedSilence = 0;
  std::uint64_t lostFrames = 0;
  std::uint64_t jumps = 0;
  std::int64_t firstMismatch = -1;   // the recorded frame of the first that differs
  std::vector<std::int64_t> lostAt;  // the recorded frames where the first runs of each kind began
  std::vector<std::int64_t> insertedAt;
  std::vector<std::int64_t> mismatchedAt;
  std::vector<std::int64_t> runStarts;  // where every run of lost, inserted or wrong frames began, in order

  bool clean() const { return verified != 0 && mismatched == 0 && lostFrames == 0 && insertedSilence == 0; }
};

// recording: interleaved samples (audio in bits 31..8) of stride channels, of which the first channels carry the
// signal played at rate; a signal of played frames ends there, and what the recording holds after it is not checked.
LoopbackVerdict checkLoopback(const std::vector<std::uint32_t>& recording, std::uint32_t stride, std::uint32_t channels,
                              const LoopbackSignal& signal, std::uint32_t rate, std::uint64_t played = UINT64_MAX);

}  // namespace asiodemo
