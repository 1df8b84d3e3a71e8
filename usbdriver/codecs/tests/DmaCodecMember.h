// A member of a DMA codec set checked against the portable member of its entry, and what one call of it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/DmaCodecSets.h"
#include "codecs/PortableDmaCodecs.h"

namespace dmamember {

constexpr std::uint8_t kUntouched = 0xA5;
// Room for the largest output (an interrupt packet) and bytes behind it.
constexpr std::size_t kDestinationBytes = 1024;

inline bool isDecoder(ULONG entry) {
  return entry <= 2 || (entry >= 6 && entry <= 21);
}

struct Member {
  std::string set;
  ULONG entry;
  DmaCodecFn codec;

  DmaCodecFn portable() const { return portableDmaCodecs()[entry]; }
  // Bytes one call reads: an input block, or the host samples of its frames.
  std::size_t sourceBytes() const { return isDecoder(entry) ? 512 : portable()(nullptr); }
};

inline void PrintTo(const Member& member, std::ostream* os) {
  *os << member.set << " entry " << member.entry;
}

// What one call shows: its count, every destination byte and the carry word.
struct Outcome {
  ULONG count;
  std::vector<std::uint8_t> destination;
  ULONG carry;

  bool operator==(const Outcome&) const = default;
};

inline void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "count " << outcome.count << " carry " << outcome.carry;
}

// Calls codec with args (its other words as the caller left them) pointed at source, a fresh destination of
// untouched bytes (or none) and carry.
inline Outcome call(DmaCodecFn codec, const std::uint8_t* source, bool withDestination, ULONG carry,
                    DmaCodecArgs args = {}) {
  Outcome outcome{0, std::vector<std::uint8_t>(kDestinationBytes, kUntouched), carry};
  args.mpSource = source;
  args.mpDestination = withDestination ? outcome.destination.data() : nullptr;
  args.mpCarry = &outcome.carry;
  outcome.count = codec(&args);
  return outcome;
}

}  // namespace dmamember
