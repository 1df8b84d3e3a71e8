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
  ULONG runCable = length > 0 ? static_cast<ULONG>(bytes[0] >> 4) : 0;
  const auto stage = [&](const UCHAR* data, ULONG count) {
    if (staged + count > kStagingBytes) {
      sink.deliverRun(runCable, staging, staged);
      staged = 0;
    }
    for (ULONG i = 0; i < count; ++i) {
      staging[staged++] = data[i];
    }
  };
  ULONG offset = 0;
  for (; offset + kPacketBytes <= length; offset += kPacketBytes) {
    const UCHAR header = bytes[offset];
    const ULONG cable = header >> 4;
    if (staged > 0 && cable != runCable) {
      sink.deliverRun(runCable, staging, staged);
      staged = 0;
    }
    runCable = cable;
    stage(bytes + offset + 1, dataBytes(header & 0x0F));
  }
  // A trailing partial packet goes with the last run: the MIDI bytes its code index names, as far as they came.
  if (offset < length) {
    const ULONG present = length - offset - 1;
    const ULONG count = dataBytes(bytes[offset] & 0x0F);
    stage(bytes + offset + 1, count < present ? count : present);
  }
  if (staged > 0) {
    sink.deliverRun(runCable, staging, staged);
  }
}

}  // namespace UsbMidiPackets
