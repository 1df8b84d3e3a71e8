// The sample layout of an isochronous audio stream on the wire: interleaved frames of channels samples of
// 2, 3 or 4 bytes in one of the byte orders devices use. Samples travel to and from the model as host words:
// 32 bits with the sample left-justified (its most significant bit is bit 31, the bits below its width 0).
#pragma once

#include "platform/WinTypes.h"

namespace hardware {

enum class SampleOrder {
  littleEndian,   // 16, 24 and 32 bits: lowest byte first
  bigEndian,      // 16, 24 and 32 bits: highest byte first
  highLowMiddle,  // 24 bits only: high, low, middle
};

struct IsoSampleFormat {
  static constexpr ULONG kMostChannels = 32;

  ULONG channels = 2;     // 1 to kMostChannels
  ULONG sampleBytes = 3;  // 2, 3 or 4
  SampleOrder order = SampleOrder::littleEndian;

  ULONG bits() const { return sampleBytes * 8; }
  ULONG frameBytes() const { return channels * sampleBytes; }
  // The format with channels and width brought into range (1..32 channels, 2..4 bytes; 16- and 32-bit
  // high-low-middle read as big-endian).
  IsoSampleFormat bounded() const;
  // One sample: the top bits of host written at to (sampleBytes bytes), and read back into a host word.
  void write(BYTE* to, ULONG host) const;
  ULONG read(const BYTE* from) const;
};

}  // namespace hardware
