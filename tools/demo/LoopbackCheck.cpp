/*
 * Walks a recording beside the signal it should hold and sorts what differs into lost, inserted
 * and wrong frames. Two counts steer the walk: n is the output frame expected next, run the length
 * of a silence not yet classed. The first frame with a counter sets n; a silence then waits in run
 * until a later frame shows what it was.
 */
#include "LoopbackCheck.h"

namespace asiodemo {
namespace {

// A run of one kind began at recorded frame at.
void noteRun(LoopbackVerdict& verdict, std::vector<std::int64_t>& positions, std::size_t at) {
  if (positions.size() < kReportedPositions) {
    positions.push_back(static_cast<std::int64_t>(at));
  }
  verdict.runStarts.push_back(static_cast<std::int64_t>(at));
}

}  // namespace

LoopbackVerdict checkLoopback(const std::vector<std::uint32_t>& recording, std::uint32_t stride, std::uint32_t channels,
                              const LoopbackSignal& signal, std::uint32_t rate, std::uint64_t played) {
  LoopbackVerdict verdict;
  // A single channel that plays the sine leaves no counter to find the place by, so the verdict
  // stays empty with roundTrip at -1.
  if (stride == 0 || channels == 0 || channels > stride || (channels == 1 && signal.sineOnFirst)) {
    return verdict;
  }
  const std::size_t frames = recording.size() / stride;
  const std::uint32_t keyed = channels - 1;
  const std::uint64_t wrap = std::uint64_t{1} << signal.counterBits;
  const auto carries = [&](const std::uint32_t* frame, std::uint64_t n) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t mask = signal.maskOf(c);
      if (((frame[c] >> 8) & mask) != (static_cast<std::uint32_t>(signal.valueAt(n, c, rate)) & mask)) {
        return false;
      }
    }
    return true;
  };
  const auto silent = [&](const std::uint32_t* frame) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (((frame[c] >> 8) & signal.maskOf(c)) != 0) {
        return false;
      }
    }
    return true;
  };
  std::uint64_t n = 0;
  std::size_t runStart = 0;
  std::uint64_t run = 0;
  bool wrongBefore = false;  // the frame before was wrong: a run of wrong frames goes on
  for (std::size_t p = 0; p < frames && n + run < played; ++p) {
    const std::uint32_t* frame = &recording[p * stride];
    if (verdict.roundTrip < 0) {
      const std::uint32_t counter = signal.counterIn(frame[keyed] >> 8);
      if (counter == 0) {
        continue;
      }
      n = counter - 1;
      verdict.roundTrip = static_cast<std::int64_t>(p - n);
    }
    // A frame can be silent and right at once: on a single ramp channel key and counter are both 0
    // when the counter wraps, at n = 524287 for 19 bits.
    if (silent(frame) && !carries(frame, n)) {
      runStart = run == 0 ? p : runStart;
      ++run;
      continue;
    }
    if (run > 0) {
      if (carries(frame, n)) {
        verdict.insertedSilence += run;
        noteRun(verdict, verdict.insertedAt, runStart);
      } else if (carries(frame, n + run)) {
        // With n at 100 and a run of 3, this frame carries 103: the silence stood in for 100 to
        // 102, and n moves past them.
        verdict.lostFrames += run;
        noteRun(verdict, verdict.lostAt, runStart);
        n += run;
      } else {
        verdict.mismatched += run;
        noteRun(verdict, verdict.mismatchedAt, runStart);
        verdict.firstMismatch = verdict.firstMismatch < 0 ? static_cast<std::int64_t>(runStart) : verdict.firstMismatch;
        n += run;
      }
      run = 0;
      wrongBefore = false;
    }
    if (carries(frame, n)) {
      ++verdict.verified;
      ++n;
      wrongBefore = false;
      continue;
    }
    verdict.firstMismatch = verdict.firstMismatch < 0 ? static_cast<std::int64_t>(p) : verdict.firstMismatch;
    ++verdict.mismatched;
    if (!wrongBefore) {
      noteRun(verdict, verdict.mismatchedAt, p);
    }
    wrongBefore = true;
    // The counter holds the frame's number modulo the counter's range: the nearest such frame to the expected one.
    const std::uint64_t counter = signal.counterIn(frame[keyed] >> 8);
    // With 19 bits and n at 524290, a counter of 1 names frame 524288; the frames one range up and
    // down are tried after it. A counter of 0 names no frame, and n then moves on by one.
    const std::uint64_t named = (n & ~(wrap - 1)) | ((counter + wrap - 1) & (wrap - 1));
    std::uint64_t best = n + 1;
    for (const std::uint64_t candidate : {named, named + wrap, named - wrap}) {
      if (counter != 0 && candidate != n && carries(frame, candidate)) {
        best = candidate + 1;
        ++verdict.jumps;
        break;
      }
    }
    n = best;
  }
  // A silence that lasts to the end has no later frame to tell what it was, so it counts as lost.
  if (run > 0 && n + run <= played) {
    verdict.lostFrames += run;
    noteRun(verdict, verdict.lostAt, runStart);
  }
  return verdict;
}

}  // namespace asiodemo
