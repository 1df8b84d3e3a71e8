// The explicit feedback packets of a simulated device, for the interval that one packet covers.
// Frame counts (what the driver reads): 3 bytes, byte 0 the device frames of this interval, byte 1 those of
// the interval before, byte 2 zero; a count above 255 says 255.
// Class rate: the device's frames per bus frame in 10.14 fixed point (3 bytes) at full speed, per
// microframe in 16.16 (4 bytes) at high speed, little-endian.
#pragma once

#include <span>

#include "hardware/DeviceClock.h"

namespace hardware {

enum class FeedbackForm { frameCounts, classRate };

inline constexpr SIZE_T kFeedbackMostBytes = 4;

// Writes the packet for the slots [slot, slot + slots) into to (cut to its size); returns the bytes written.
SIZE_T writeFeedback(FeedbackForm form, const DeviceClock& clock, ULONG64 slot, ULONG slots, bool highSpeed,
                     std::span<BYTE> to);

}  // namespace hardware
