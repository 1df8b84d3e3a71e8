/*
 * Converts samples between packet bytes and 32-bit host words that hold the sample in their top
 * bits, so reading back a written sample loses only the low bits the packet has no room for.
 */
#include "hardware/IsoSampleFormat.h"

#include <algorithm>

namespace hardware {

IsoSampleFormat IsoSampleFormat::bounded() const {
  IsoSampleFormat format = *this;
  format.channels = std::clamp<ULONG>(channels, 1, kMostChannels);
  format.sampleBytes = std::clamp<ULONG>(sampleBytes, 2, 4);
  // This order places exactly three bytes, so other sizes fall back to big-endian.
  if (format.order == SampleOrder::highLowMiddle && format.sampleBytes != 3) {
    format.order = SampleOrder::bigEndian;
  }
  return format;
}

void IsoSampleFormat::write(BYTE* to, ULONG host) const {
  const auto byte = [host](ULONG fromBit) { return static_cast<BYTE>((host >> fromBit) & 0xFF); };
  switch (order) {
    case SampleOrder::littleEndian:
      for (ULONG at = 0; at < sampleBytes; ++at) {
        // With 3 bytes the shifts are 8, 16 and 24, so host 0x11223300 goes out as 33 22 11.
        to[at] = byte(32 - 8 * (sampleBytes - at));
      }
      return;
    case SampleOrder::bigEndian:
      for (ULONG at = 0; at < sampleBytes; ++at) {
        to[at] = byte(24 - 8 * at);
      }
      return;
    case SampleOrder::highLowMiddle:
      // The same host word 0x11223300 goes out as 11 33 22.
      to[0] = byte(24);
      to[1] = byte(8);
      to[2] = byte(16);
      return;
  }
}

ULONG IsoSampleFormat::read(const BYTE* from) const {
  ULONG host = 0;
  switch (order) {
    case SampleOrder::littleEndian:
      for (ULONG at = 0; at < sampleBytes; ++at) {
        host |= ULONG{from[at]} << (32 - 8 * (sampleBytes - at));
      }
      break;
    case SampleOrder::bigEndian:
      for (ULONG at = 0; at < sampleBytes; ++at) {
        host |= ULONG{from[at]} << (24 - 8 * at);
      }
      break;
    case SampleOrder::highLowMiddle:
      host = (ULONG{from[0]} << 24) | (ULONG{from[1]} << 8) | (ULONG{from[2]} << 16);
      break;
  }
  return host;
}

}  // namespace hardware
