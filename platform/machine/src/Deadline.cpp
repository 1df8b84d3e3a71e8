/*
 * Forwards to the Dispatcher, which orders the armed deadlines; callers prove with a
 * DispatcherLock that they hold the lock.
 */
#include "machine/Deadline.h"

#include "Dispatcher.h"
#include "machine/DispatcherLock.h"

namespace machine {

Deadline::~Deadline() {
  // The dispatcher keeps plain pointers, so an armed deadline must leave its set first.
  DispatcherLock lock;
  cancel(lock);
}

void Deadline::arm(const DispatcherLock&, Ticks due) {
  Dispatcher::instance().arm(*this, due);
}

bool Deadline::cancel(const DispatcherLock&) {
  return Dispatcher::instance().cancel(*this);
}

bool Deadline::isArmed(const DispatcherLock&) const {
  return mArmed;
}

Ticks Deadline::due(const DispatcherLock&) const {
  return mDue;
}

}  // namespace machine
