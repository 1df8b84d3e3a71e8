// The headered isochronous packets of the Spanholt family.
// IN: byte 0 the frame count n, bytes 1 to 5 unused (0), then n frames of samples.
// OUT (first generation): byte 0 n, byte 1 the position of the first non-zero byte among the 2n bytes from
// byte 6 (0xFF for none), bytes 2 to 5 the sender's running frame counter big-endian, bytes 6 to 103
// private data, then n frames of samples; packets follow each other without gaps.
#pragma once

#include <optional>
#include <span>

#include "platform/WinTypes.h"

namespace hardware {

inline constexpr ULONG kHeaderedInBytes = 6;
inline constexpr ULONG kHeaderedOutBytes = 104;
inline constexpr ULONG kHeaderedPrivateBytes = 98;

// Writes the header of an IN packet that says frames (at least kHeaderedInBytes of room).
void writeHeaderedIn(std::span<BYTE> packet, UCHAR frames);

struct HeaderedOut {
  UCHAR frames = 0;
  UCHAR firstNonZero = 0;
  ULONG counter = 0;
  std::span<const BYTE> privateData;
  std::span<const BYTE> samples;  // every byte after the header
};

// None when the packet is shorter than its header.
std::optional<HeaderedOut> readHeaderedOut(std::span<const BYTE> packet);

}  // namespace hardware
