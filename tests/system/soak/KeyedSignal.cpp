#include "KeyedSignal.h"

namespace soak {
namespace {

struct Field {
  std::uint32_t shift;
  std::uint32_t modulus;  // values 1 to modulus
};
// Two stream hosts with 8 bits each and the sound service with 7, below the sign bit.
constexpr Field kFields[kSources] = {{0, 255}, {8, 255}, {16, 127}};
constexpr std::uint32_t kChannelOffset = 7;
constexpr std::uint32_t kOwnedBits = 0x7FFFFF;

std::uint32_t valueAt(const Field& field, std::uint64_t n, std::uint32_t channel) {
  return static_cast<std::uint32_t>((n + std::uint64_t{channel} * kChannelOffset) % field.modulus) + 1;
}

}  // namespace

std::int32_t keyedSample(std::uint32_t source, std::uint64_t n, std::uint32_t channel) {
  const Field& field = kFields[source];
  return static_cast<std::int32_t>(valueAt(field, n, channel) << field.shift);
}

std::uint32_t fieldOf(std::uint32_t source, std::uint32_t word) {
  const Field& field = kFields[source];
  const std::uint32_t mask = source + 1 < kSources ? 0xFF : 0x7F;
  return (word >> 8 >> field.shift) & mask;
}

std::optional<std::string> frameFault(std::span<const std::uint32_t> frame) {
  for (std::uint32_t c = 0; c < frame.size(); ++c) {
    if ((frame[c] & 0xFF) != 0 || (frame[c] >> 8 & ~kOwnedBits) != 0) {
      return "channel " + std::to_string(c) + " carries bits no source owns: " + std::to_string(frame[c]);
    }
  }
  for (std::uint32_t s = 0; s < kSources; ++s) {
    const Field& field = kFields[s];
    const std::uint32_t first = fieldOf(s, frame[0]);
    if (field.modulus < first) {
      return "source " + std::to_string(s) + " out of range";
    }
    for (std::uint32_t c = 1; c < frame.size(); ++c) {
      const std::uint32_t expected = first == 0 ? 0 : (first - 1 + c * kChannelOffset) % field.modulus + 1;
      if (fieldOf(s, frame[c]) != expected) {
        return "source " + std::to_string(s) + " channel " + std::to_string(c) + " is " +
               std::to_string(fieldOf(s, frame[c])) + " beside " + std::to_string(first) + " on channel 0";
      }
    }
  }
  return std::nullopt;
}

void StretchChecker::beginStretch() {
  mLast = 0;
  mGapAllowed = false;
}

void StretchChecker::allowGap() { mGapAllowed = true; }

std::optional<std::string> StretchChecker::feed(std::uint32_t source, std::span<const std::uint32_t> frame) {
  if (std::optional<std::string> fault = frameFault(frame)) {
    return fault;
  }
  const std::uint32_t value = fieldOf(source, frame[0]);
  if (mLast == 0 || mGapAllowed) {
    mLast = value;
    mGapAllowed = mGapAllowed && value == 0;
    return std::nullopt;
  }
  const std::uint32_t expected = mLast % kFields[source].modulus + 1;
  if (value != expected) {
    const std::string what = value == 0 ? "silence" : std::to_string(value);
    const std::uint32_t was = mLast;
    mLast = value;
    return "heard " + what + " after " + std::to_string(was) + " instead of " + std::to_string(expected);
  }
  mLast = value;
  return std::nullopt;
}

}  // namespace soak
