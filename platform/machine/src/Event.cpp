/*
 * Keeps one flag for waits to test and consume: setting it offers the signal to waiters under the
 * lock already held, and a grant from an automatic event clears it again. Overloads taking a
 * DispatcherLock rely on the caller's lock.
 */
#include "machine/Event.h"

#include "WaitCore.h"

namespace machine {

Event::Event(Reset reset, bool initiallySet) : mReset(reset), mSet(initiallySet) {}

bool Event::set() {
  return WaitCore::underObjectLock(*this, [this](const LockScope& held) { return setUnder(held); });
}

bool Event::set(const DispatcherLock& held) {
  return setUnder(held);
}

bool Event::setUnder(const LockScope& held) {
  const bool previous = mSet;
  // Set before satisfyWaiters, because isSignalledFor answers from this flag.
  mSet = true;
  satisfyWaiters(held);
  return previous;
}

bool Event::reset() {
  ShardLock lock(this);
  const bool previous = mSet;
  mSet = false;
  return previous;
}

bool Event::reset(const DispatcherLock&) {
  const bool previous = mSet;
  mSet = false;
  return previous;
}

bool Event::isSet() const {
  ShardLock lock(this);
  return mSet;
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
