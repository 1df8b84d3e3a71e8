/*
 * Writes and parses the headers that precede samples in a packet. Too short a packet is left
 * untouched or gives nullopt.
 */
#include "hardware/HeaderedPacket.h"

#include <algorithm>

namespace hardware {

void writeHeaderedIn(std::span<BYTE> packet, UCHAR frames) {
  if (packet.size() < kHeaderedInBytes) {
    return;
  }
  packet[0] = frames;
  std::fill_n(packet.begin() + 1, kHeaderedInBytes - 1, BYTE{0});
}

std::optional<HeaderedOut> readHeaderedOut(std::span<const BYTE> packet) {
  if (packet.size() < kHeaderedOutBytes) {
    return std::nullopt;
  }
  HeaderedOut header;
  header.frames = packet[0];
  header.firstNonZero = packet[1];
  // The counter is big-endian, unlike USB's own fields.
  header.counter = (ULONG{packet[2]} << 24) | (ULONG{packet[3]} << 16) | (ULONG{packet[4]} << 8) | packet[5];
  // These are views: the packet must outlive the header.
  header.privateData = packet.subspan(6, kHeaderedPrivateBytes);
  header.samples = packet.subspan(kHeaderedOutBytes);
  return header;
}

}  // namespace hardware
