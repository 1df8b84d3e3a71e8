// The test signal an ASIO loopback host plays: on every channel a counter keyed by the channel, in one field of the
// 24-bit sample, so that a recording tells which output frame of which channel came back. Hosts that play at once
// use disjoint fields; the device then receives their sum, and each host finds its own field in its input.
#pragma once

#include <cstdint>

namespace asiodemo {

struct LoopbackSignal {
  std::uint32_t counterBits = 19;  // the counter (frame + 1) takes these low bits of the field, the channel the next
  std::uint32_t channelBits = 4;
  std::uint32_t shift = 0;        // the field's lowest bit in the 24-bit sample
  bool sineOnFirst = false;       // channel 0 plays a 997 Hz sine over the whole sample instead
  std::uint32_t sampleBits = 24;  // the top bits of the 24-bit sample that survive the device's wire format

  // The signal for a device whose wire format keeps the top bits of each sample: the counter and the key in them.
  static LoopbackSignal forWireBits(std::uint32_t bits, bool sineOnFirst);

  // The 24-bit sample of channel c at output frame n (two's complement in the low 24 bits).
  std::int32_t valueAt(std::uint64_t n, std::uint32_t c, std::uint32_t rate) const;
  // The bits of a 24-bit sample that this signal owns on channel c (of those the wire keeps).
  std::uint32_t maskOf(std::uint32_t c) const;
  // The counter in a 24-bit sample of a ramp channel; 0 is silence.
  std::uint32_t counterIn(std::uint32_t sample) const;
};

}  // namespace asiodemo
