/*
 * Assembles one bus from a frame clock, a transfer scheduler built on it and numbered ports, and
 * answers frame queries from that clock.
 */
#include "usb/HostController.h"

#include "TransferScheduler.h"

namespace usb {

HostController::HostController(Options options)
    : mOptions(options),
      mClock(machine::Clock::now(), options.firstFrame),
      mScheduler(std::make_unique<detail::TransferScheduler>(mClock)) {
  for (ULONG number = 0; number < options.ports; ++number) {
    mPorts.push_back(std::make_unique<UsbPort>(*this, number));
  }
}

HostController::HostController() : HostController(Options{}) {}

HostController::~HostController() {
  // Devices are unplugged while the scheduler still exists; it then goes before the clock and the
  // ports do.
  for (const std::unique_ptr<UsbPort>& port : mPorts) {
    port->unplug();
  }
  mScheduler.reset();
}

void HostController::missFrames(ULONG frameNumber, ULONG count, std::optional<UCHAR> address) {
  // The 32-bit number is resolved to the index nearest the current frame, so numbers beyond a wrap
  // work.
  const LONG64 first = mClock.indexOfNumber(frameNumber, mClock.frameIndexAt(machine::Clock::now()));
  mScheduler->missFrames({first, first + count, address});
}

ULONG HostController::currentFrame() const {
  return mClock.frameNumber(mClock.frameIndexAt(machine::Clock::now()));
}

UCHAR HostController::currentMicroframe() const {
  return mOptions.speed == hardware::UsbSpeed::high ? mClock.microframeAt(machine::Clock::now()) : 0;
}

}  // namespace usb
