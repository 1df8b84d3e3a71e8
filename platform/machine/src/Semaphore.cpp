/*
 * Keeps a count that waits take down and releases raise, both under the wait core's locks.
 */
#include "machine/Semaphore.h"

#include "WaitCore.h"

namespace machine {

Semaphore::Semaphore(std::int32_t initialCount, std::int32_t maximumCount)
    : mCount(initialCount), mMaximum(maximumCount) {}

bool Semaphore::release(std::int32_t count, std::int32_t* previous) {
  return WaitCore::underObjectLock(*this, [&](const LockScope& held) { return releaseUnder(held, count, previous); });
}

bool Semaphore::release(const DispatcherLock& held, std::int32_t count, std::int32_t* previous) {
  return releaseUnder(held, count, previous);
}

bool Semaphore::releaseUnder(const LockScope& held, std::int32_t count, std::int32_t* previous) {
  // Written before the range check, so a refused release still reports the current count.
  if (previous != nullptr) {
    *previous = mCount;
  }
  // The sum is taken in 64 bits: 5 plus 2147483647 gives 2147483652, which would overflow 32 bits.
  if (count <= 0 || static_cast<std::int64_t>(mCount) + count > mMaximum) {
    return false;
  }
  mCount += count;
  satisfyWaiters(held);
  return true;
}

std::int32_t Semaphore::count() const {
  ShardLock lock(this);
  return mCount;
}

bool Semaphore::isSignalledFor(const Thread&) const {
  return mCount > 0;
}

// Relies on isSignalledFor() having held under the same lock.
Grant Semaphore::acquire(Thread&) {
  --mCount;
  return Grant::Signalled;
}

}  // namespace machine
