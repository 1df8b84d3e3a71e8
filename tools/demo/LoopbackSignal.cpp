/*
 * Builds and reads the samples of the test signal. valueAt() places a channel key above a frame
 * counter in one field of the sample, maskOf() tells which bits to compare, and counterIn() gets
 * the counter back. All three work from the same shift and widths, so player and checker must use
 * equal signals.
 */
#include "LoopbackSignal.h"

#include <cmath>
#include <numbers>

namespace asiodemo {
namespace {

constexpr std::uint32_t kSampleMask = 0xFFFFFF;

std::uint32_t lowBits(std::uint32_t bits) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case.
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// The bits of a 24-bit sample that a wire format of bits keeps.
std::uint32_t wireMask(std::uint32_t bits) {
  // For 16 bits this is 0xFFFF00.
  return bits >= 24 ? kSampleMask : kSampleMask & ~lowBits(24 - bits);
}

}  // namespace

LoopbackSignal LoopbackSignal::forWireBits(std::uint32_t bits, bool sineOnFirst) {
  LoopbackSignal signal;
  signal.sineOnFirst = sineOnFirst;
  if (bits < 24) {
    signal.sampleBits = bits;
    signal.shift = 24 - bits;
    // For 16 bits the counter gets 11 bits, the key 4, and the sample's top bit stays 0. The
    // format needs at least 6 bits for any counter to remain.
    signal.counterBits = bits - 1 - signal.channelBits;
  }
  return signal;
}

std::int32_t LoopbackSignal::valueAt(std::uint64_t n, std::uint32_t c, std::uint32_t rate) const {
  if (sineOnFirst && c == 0 && rate != 0) {
    const double phase = 2 * std::numbers::pi * 997.0 * static_cast<double>(n % rate) / rate;
    const auto sine = static_cast<std::uint32_t>(std::lround(std::sin(phase) * 0x3FFFFF));
    return static_cast<std::int32_t>((sine & wireMask(sampleBits)) << 8) >> 8;
  }
  // Counting from 1 makes frame 0 differ from silence.
  const std::uint32_t counter = static_cast<std::uint32_t>(n + 1) & lowBits(counterBits);
  const std::uint32_t key = (c & lowBits(channelBits)) << counterBits;
  const std::uint32_t field = ((key | counter) << shift) & kSampleMask;
  // Sign-extended from 24 bits, as a host sample's top 24 bits read.
  return static_cast<std::int32_t>(field << 8) >> 8;
}

std::uint32_t LoopbackSignal::maskOf(std::uint32_t c) const {
  if (sineOnFirst && c == 0) {
    return wireMask(sampleBits);
  }
  return (lowBits(counterBits + channelBits) << shift) & kSampleMask;
}

std::uint32_t LoopbackSignal::counterIn(std::uint32_t sample) const {
  return (sample >> shift) & lowBits(counterBits);
}

}  // namespace asiodemo
