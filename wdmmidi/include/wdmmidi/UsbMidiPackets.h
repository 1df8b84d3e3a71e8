// USB-MIDI event packets: 4 bytes each, a header (cable number in the high nibble, code index in the low one) and
// up to three MIDI bytes, the rest padding. Only the MIDI bytes are data; the code index says how many there are.
#pragma once

#include "platform/WinTypes.h"

namespace UsbMidiPackets {

inline constexpr ULONG kPacketBytes = 4;
inline constexpr ULONG kCables = 16;

// The MIDI bytes that a packet of this code index carries: 0 for the reserved indices 0 and 1.
ULONG dataBytes(UCHAR codeIndex);

// Receives the MIDI bytes of consecutive packets of one cable, in order; a run may come in several calls.
class RunSink {
 public:
  virtual void deliverRun(ULONG cable, const UCHAR* bytes, ULONG length) = 0;

 protected:
  ~RunSink() = default;
};

// Walks the packets of bytes and hands the MIDI bytes of each run of one cable to sink; a trailing partial packet
// (fewer than 4 bytes) adds the MIDI bytes it holds to the last run. Any IRQL; no allocation.
void deliverRuns(const UCHAR* bytes, ULONG length, RunSink& sink);

}  // namespace UsbMidiPackets
