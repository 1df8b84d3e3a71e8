/*
 * Public face of the machine clock: reads and changes go to the one Dispatcher, and changes take
 * the dispatcher lock because they can fire deadlines.
 */
#include "machine/Clock.h"

#include "Dispatcher.h"
#include "machine/DispatcherLock.h"

namespace machine {

Ticks Clock::now() {
  return Dispatcher::instance().now();
}

Ticks Clock::now(const DispatcherLock&) {
  return Dispatcher::instance().now();
}

ClockMode Clock::mode() {
  return Dispatcher::instance().mode();
}

void Clock::setMode(ClockMode mode) {
  DispatcherLock lock;
  Dispatcher::instance().setMode(lock, mode);
}

void Clock::advance(Ticks ticks) {
  DispatcherLock lock;
  Dispatcher::instance().advance(lock, ticks);
}

// Saturates instead of overflowing: at 1000, 500 gives 1500, -5 gives 1000 and kNoDeadline stays
// kNoDeadline.
Ticks Clock::deadlineAfter(Ticks relative) {
  const Ticks current = now();
  if (relative <= 0) {
    return current;
  }
  return relative >= kNoDeadline - current ? kNoDeadline : current + relative;
}

ScopedClockMode::ScopedClockMode(ClockMode mode) : mPrevious(Clock::mode()) {
  Clock::setMode(mode);
}

ScopedClockMode::~ScopedClockMode() {
  Clock::setMode(mPrevious);
}

}  // namespace machine
