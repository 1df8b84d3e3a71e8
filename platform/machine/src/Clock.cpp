#include "machine/Clock.h"

#include "Dispatcher.h"
#include "machine/DispatcherLock.h"

namespace machine {

Ticks Clock::now() {
  DispatcherLock lock;
  return now(lock);
}

Ticks Clock::now(const DispatcherLock& held) {
  return Dispatcher::instance().now(held);
}

ClockMode Clock::mode() {
  DispatcherLock lock;
  return Dispatcher::instance().mode(lock);
}

void Clock::setMode(ClockMode mode) {
  DispatcherLock lock;
  Dispatcher::instance().setMode(lock, mode);
}

void Clock::advance(Ticks ticks) {
  DispatcherLock lock;
  Dispatcher::instance().advance(lock, ticks);
}

Ticks Clock::deadlineAfter(Ticks relative) {
  DispatcherLock lock;
  const Ticks current = now(lock);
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
