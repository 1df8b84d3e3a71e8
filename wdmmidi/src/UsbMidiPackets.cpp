#include "wdmmidi/UsbMidiPackets.h"

namespace UsbMidiPackets {

namespace {

// Staging for one call of the sink; a longer run is handed on in parts.
constexpr ULONG kStagingBytes = 48;

}  // namespace

ULONG dataBytes(UCHAR codeIndex) {
  static constexpr UCHAR kBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};
  return kBytes[codeIndex & 0x0F];
}

void deliverRuns(const UCHAR* bytes, ULONG length, RunSink& sink) {
  if (bytes == nullptr) {
    return;
  }
  UCHAR staging[kStagingBytes];
  ULONG staged = 0;
  ULONG runCable = 0;
  for (ULONG offset = 0; offset + kPacketBytes <= length; offset += kPacketBytes) {
    const UCHAR header = bytes[offset];
    const ULONG cable = header >> 4;
    const ULONG count = dataBytes(header & 0x0F);
    if (staged > 0 && (cable != runCable || staged + count > kStagingBytes)) {
      sink.deliverRun(runCable, staging, staged);
      staged = 0;
    }
    runCable = cable;
    for (ULONG i = 0; i < count; ++i) {
      staging[staged++] = bytes[offset + 1 + i];
    }
  }
  if (staged > 0) {
    sink.deliverRun(runCable, staging, staged);
  }
}

}  // namespace UsbMidiPackets
