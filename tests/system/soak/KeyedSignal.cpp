/*
 * Packs a counter per source into separate bit fields of one sample, and reads them back to judge
 * a mixed frame. keyedSample writes a field; fieldOf extracts it from a host word, and phaseOf
 * tells from the difference between channels which phase wrote it. frameFault checks one frame by
 * itself for every source, and StretchChecker::feed builds on it to follow one source from frame
 * to frame. Counters start at 1, so 0 is left to mean silence.
 */
#include "KeyedSignal.h"

namespace soak {
namespace {

struct Field {
  std::uint32_t shift;
  std::uint32_t modulus;  // values 1 to modulus
  std::uint32_t mask;
};
// Two stream hosts and the sound service with 5 bits each, two ASIO hosts with 4, below the sign bit.
constexpr Field kFields[kSources] = {{0, 31, 0x1F}, {5, 31, 0x1F}, {10, 31, 0x1F}, {15, 15, 0xF}, {19, 15, 0xF}};
// The offset of channel 1 from channel 0, per phase.
constexpr std::uint32_t kChannelOffsets[2] = {7, 19};
// The 23 bits of the five fields (5+5+5+4+4); the sign bit stays clear, so the sum of all fields
// is never negative.
constexpr std::uint32_t kOwnedBits = 0x7FFFFF;

// Runs from 1 to modulus and wraps: with modulus 31, n = 30 gives 31 on channel 0 and n = 31 gives
// 1. On channel 1 in phase 0, n = 30 gives (30 + 7) % 31 + 1 = 7.
std::uint32_t valueAt(const Field& field, std::uint64_t n, std::uint32_t channel, std::uint32_t phase) {
  return static_cast<std::uint32_t>((n + std::uint64_t{channel} * kChannelOffsets[phase & 1]) % field.modulus) + 1;
}

// The phase whose offsets the field of frame follows; none for a silent field.
std::optional<std::uint32_t> phaseOf(std::uint32_t source, std::span<const std::uint32_t> frame) {
  const Field& field = kFields[source];
  const std::uint32_t first = fieldOf(source, frame[0]);
  if (first == 0 || first > field.modulus) {
    return std::nullopt;
  }
  for (std::uint32_t phase = 0; phase < 2; ++phase) {
    bool all = true;
    for (std::uint32_t c = 1; c < frame.size() && all; ++c) {
      // first - 1 is the counter within its cycle. If channel 0 holds 31 of 31, channel 1 must
      // hold 7 in phase 0 or 19 in phase 1.
      all = fieldOf(source, frame[c]) == (first - 1 + c * kChannelOffsets[phase]) % field.modulus + 1;
    }
    if (all) {
      return phase;
    }
  }
  return std::nullopt;
}

}  // namespace

std::int32_t keyedSample(std::uint32_t source, std::uint64_t n, std::uint32_t channel, std::uint32_t phase) {
  const Field& field = kFields[source];
  return static_cast<std::int32_t>(valueAt(field, n, channel, phase) << field.shift);
}

std::uint32_t fieldOf(std::uint32_t source, std::uint32_t word) {
  const Field& field = kFields[source];
  // The first shift drops the host word's low 8 bits, the second brings the field down to bit 0.
  return (word >> 8 >> field.shift) & field.mask;
}

std::optional<std::string> frameFault(std::span<const std::uint32_t> frame) {
  for (std::uint32_t c = 0; c < frame.size(); ++c) {
    if ((frame[c] & 0xFF) != 0 || (frame[c] >> 8 & ~kOwnedBits) != 0) {
      return "channel " + std::to_string(c) + " carries bits no source owns";
    }
  }
  for (std::uint32_t s = 0; s < kSources; ++s) {
    // Channel 0 decides: if it is silent, the others must be too; if not, they must fit one of the
    // two phases.
    const bool silent = fieldOf(s, frame[0]) == 0;
    for (std::uint32_t c = 1; c < frame.size() && silent; ++c) {
      if (fieldOf(s, frame[c]) != 0) {
        return "source " + std::to_string(s) + " silent on channel 0 only";
      }
    }
    if (!silent && !phaseOf(s, frame).has_value()) {
      return "source " + std::to_string(s) + " channels disagree";
    }
  }
  return std::nullopt;
}

void StretchChecker::beginStretch(std::uint32_t phase) {
  mPhase = phase & 1;
  // 0 is no counter value, so it can stand for a signal not heard yet.
  mLast = 0;
  mGapAllowed = false;
}

void StretchChecker::allowGap() {
  mGapAllowed = true;
}

std::optional<std::string> StretchChecker::feed(std::uint32_t source, std::span<const std::uint32_t> frame) {
  if (std::optional<std::string> fault = frameFault(frame)) {
    return fault;
  }
  const std::uint32_t value = fieldOf(source, frame[0]);
  const std::optional<std::uint32_t> phase = phaseOf(source, frame);
  // Until the signal is picked up, silence or the other phase passes without a fault; the first
  // value of the right phase becomes the starting point and uses up the allowed gap.
  if (mLast == 0 || mGapAllowed) {
    if (phase == mPhase) {
      mLast = value;
      mGapAllowed = false;
    }
    return std::nullopt;
  }
  // The successor with wrap: after 5 comes 6, and after 31 of 31 comes 1.
  const std::uint32_t expected = mLast % kFields[source].modulus + 1;
  const std::uint32_t was = mLast;
  // Moved on before the faults are returned, so one jump is told once: 14 after 12 is a fault, and
  // 15 is expected next. After silence or the wrong phase, 0 makes the checker wait for the signal
  // again.
  mLast = phase == mPhase ? value : 0;
  if (value == 0) {
    return "heard silence after " + std::to_string(was);
  }
  if (phase != mPhase) {
    return "heard the previous stretch after " + std::to_string(was);
  }
  if (value != expected) {
    return "heard " + std::to_string(value) + " after " + std::to_string(was) + " instead of " +
           std::to_string(expected);
  }
  return std::nullopt;
}

}  // namespace soak
