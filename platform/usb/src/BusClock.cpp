/*
 * Maps machine ticks to frames and microframes counted from a fixed origin, and maps frame numbers
 * back to indexes. Inside the stack a frame is a signed 64-bit index; the 32-bit number derived
 * from it wraps.
 */
#include "usb/BusClock.h"

namespace usb {

namespace {

// Floor division, also for times before the origin.
LONG64 floorDivide(machine::Ticks value, machine::Ticks divisor) {
  const LONG64 quotient = value / divisor;
  // Division truncates toward zero, so -1 / 8 gives 0 with remainder -1 and is lowered to -1.
  return value % divisor < 0 ? quotient - 1 : quotient;
}

}  // namespace

BusClock::BusClock(machine::Ticks origin, ULONG firstFrame) : mOrigin(origin), mFirstFrame(firstFrame) {}

LONG64 BusClock::frameIndexAt(machine::Ticks time) const {
  return floorDivide(time - mOrigin, kFrameTicks);
}

UCHAR BusClock::microframeAt(machine::Ticks time) const {
  return static_cast<UCHAR>(floorDivide(time - mOrigin, kMicroframeTicks) & 7);
}

machine::Ticks BusClock::frameStart(LONG64 frameIndex) const {
  return mOrigin + frameIndex * kFrameTicks;
}

ULONG BusClock::frameNumber(LONG64 frameIndex) const {
  return static_cast<ULONG>(mFirstFrame + static_cast<ULONG64>(frameIndex));
}

LONG64 BusClock::indexOfNumber(ULONG frameNumber, LONG64 near) const {
  // The wrapped difference read as signed finds the closest index: number 2 near number 0xFFFFFFFE
  // is 4 frames ahead.
  const auto distance = static_cast<LONG>(frameNumber - this->frameNumber(near));
  return near + distance;
}

}  // namespace usb
