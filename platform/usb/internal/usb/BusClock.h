// The frame arithmetic of a USB bus on the machine clock: 1 ms frames counted from an origin, each of
// eight 125 us microframes. Frame numbers are 32-bit and wrap; a frame index counts frames from the origin.
#pragma once

#include "machine/Clock.h"
#include "platform/WinTypes.h"

namespace usb {

class BusClock {
 public:
  static constexpr machine::Ticks kFrameTicks = machine::kTicksPerMillisecond;
  static constexpr machine::Ticks kMicroframeTicks = kFrameTicks / 8;

  // Frame index 0 begins at origin and carries the number firstFrame.
  BusClock(machine::Ticks origin, ULONG firstFrame);

  // The index of the frame in progress at time (frames that began since the origin, minus one).
  LONG64 frameIndexAt(machine::Ticks time) const;
  // The microframe (0 to 7) in progress at time.
  UCHAR microframeAt(machine::Ticks time) const;
  machine::Ticks frameStart(LONG64 frameIndex) const;
  ULONG frameNumber(LONG64 frameIndex) const;
  // The frame index that carries frameNumber, taken within 2^31 frames of near.
  LONG64 indexOfNumber(ULONG frameNumber, LONG64 near) const;

 private:
  machine::Ticks mOrigin;
  ULONG mFirstFrame;
};

}  // namespace usb
