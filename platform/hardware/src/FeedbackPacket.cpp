/*
 * Writes a device's rate feedback as frame counts or as a fixed-point rate, low byte first, cut to
 * the room given.
 */
#include "hardware/FeedbackPacket.h"

#include <algorithm>
#include <array>

namespace hardware {

namespace {

BYTE countByte(ULONG frames) {
  return static_cast<BYTE>(std::min<ULONG>(frames, 0xFF));
}

}  // namespace

SIZE_T writeFeedback(FeedbackForm form, const DeviceClock& clock, ULONG64 slot, ULONG slots, bool highSpeed,
                     std::span<BYTE> to) {
  std::array<BYTE, kFeedbackMostBytes> bytes{};
  SIZE_T length = 3;
  if (form == FeedbackForm::frameCounts) {
    bytes[0] = countByte(clock.framesIn(slot, slots));
    // The interval before this one; at the start there is none, so it counts 0.
    bytes[1] = countByte(slot >= slots ? clock.framesIn(slot - slots, slots) : 0);
  } else {
    // 48000 Hz is 6 frames per microframe, 0x60000 in 16.16, or 48 per frame, 0xC0000 in 10.14.
    const ULONG64 value = highSpeed ? clock.fixedRate(8000, 16) : clock.fixedRate(1000, 14);
    length = highSpeed ? 4 : 3;
    for (SIZE_T at = 0; at < length; ++at) {
      bytes[at] = static_cast<BYTE>((value >> (8 * at)) & 0xFF);
    }
  }
  length = std::min(length, to.size());
  std::copy_n(bytes.begin(), length, to.begin());
  return length;
}

}  // namespace hardware
