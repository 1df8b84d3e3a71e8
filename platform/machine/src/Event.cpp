#include "machine/Event.h"

#include "machine/DispatcherLock.h"

namespace machine {

Event::Event(Reset reset, bool initiallySet) : mReset(reset), mSet(initiallySet) {}

bool Event::set() {
  DispatcherLock lock;
  return set(lock);
}

bool Event::set(const DispatcherLock& held) {
  const bool previous = mSet;
  mSet = true;
  satisfyWaiters(held);
  return previous;
}

bool Event::reset() {
  DispatcherLock lock;
  return reset(lock);
}

bool Event::reset(const DispatcherLock&) {
  const bool previous = mSet;
  mSet = false;
  return previous;
}

bool Event::isSet() const {
  DispatcherLock lock;
  return isSet(lock);
}

bool Event::isSet(const DispatcherLock&) const {
  return mSet;
}

bool Event::isSignalledFor(const Thread&) const {
  return mSet;
}

Grant Event::acquire(Thread&) {
  if (mReset == Reset::Automatic) {
    mSet = false;
  }
  return Grant::Signalled;
}

}  // namespace machine
