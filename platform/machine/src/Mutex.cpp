/*
 * Implements a recursive mutex whose owner also lists it among its owned mutexes; acquire and
 * disown keep both sides in step. Release counts the depth down and, at zero, gives up ownership
 * before offering the mutex to waiters. Abandoning skips the count and leaves a mark that the next
 * acquire reports once.
 */
#include "machine/Mutex.h"

#include <algorithm>

#include "WaitCore.h"
#include "machine/Thread.h"

namespace machine {

Mutex::Mutex(Thread* initialOwner) {
  if (initialOwner != nullptr) {
    DispatcherLock lock;  // the owner's list of mutexes may change under another shard
    // Needs no wait: a fresh mutex has no owner, so this sets depth 1.
    Mutex::acquire(*initialOwner);
  }
}

Mutex::~Mutex() {
  DispatcherLock lock;
  if (mOwner != nullptr) {
    disown(*mOwner);
  }
}

bool Mutex::release(Thread& releaser) {
  return WaitCore::underObjectLock(*this, [&](const LockScope& held) { return releaseUnder(held, releaser); });
}

bool Mutex::release(const DispatcherLock& held, Thread& releaser) {
  return releaseUnder(held, releaser);
}

bool Mutex::releaseUnder(const LockScope& held, Thread& releaser) {
  if (mOwner != &releaser) {
    return false;
  }
  if (--mDepth == 0) {
    // Must come before satisfyWaiters: isSignalledFor refuses other threads while an owner is set.
    disown(releaser);
    satisfyWaiters(held);
  }
  return true;
}

bool Mutex::isOwnedBy(const Thread& thread) const {
  ShardLock lock(this);
  return mOwner == &thread;
}

std::uint32_t Mutex::depth() const {
  ShardLock lock(this);
  return mDepth;
}

bool Mutex::isSignalledFor(const Thread& waiter) const {
  return mOwner == nullptr || mOwner == &waiter;
}

Grant Mutex::acquire(Thread& waiter) {
  if (mOwner == &waiter) {
    ++mDepth;
  } else {
    mOwner = &waiter;
    mDepth = 1;
    waiter.mOwnedMutexes.push_back(this);
  }
  if (mAbandoned) {
    mAbandoned = false;
    return Grant::Abandoned;
  }
  return Grant::Signalled;
}

void Mutex::abandon(const DispatcherLock& held) {
  // The mutex must have an owner here.
  disown(*mOwner);
  mAbandoned = true;
  satisfyWaiters(held);
}

void Mutex::disown(Thread& owner) {
  auto& owned = owner.mOwnedMutexes;
  owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
  mOwner = nullptr;
  mDepth = 0;
}

}  // namespace machine
