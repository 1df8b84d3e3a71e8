// The check of a loopback recording against the signal played: where the signal first came back (the round trip)
// and, frame by frame from there, which frames carry the next output frame exactly, which are silence the device
// put between, and which differ.
#pragma once

#include <cstdint>
#include <vector>

#include "LoopbackSignal.h"

namespace asiodemo {

struct LoopbackVerdict {
  std::int64_t roundTrip = -1;  // recorded frames before the first return; -1 when none came back
  std::uint64_t verified = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t insertedSilence = 0;
  std::int64_t firstMismatch = -1;  // the recorded frame of the first that differs
};

// recording: interleaved samples (audio in bits 31..8) of stride channels, of which the first channels carry the
// signal played at rate; a signal of played frames ends there, and what the recording holds after it is not checked.
LoopbackVerdict checkLoopback(const std::vector<std::uint32_t>& recording, std::uint32_t stride,
                              std::uint32_t channels, const LoopbackSignal& signal, std::uint32_t rate,
                              std::uint64_t played = UINT64_MAX);

}  // namespace asiodemo
