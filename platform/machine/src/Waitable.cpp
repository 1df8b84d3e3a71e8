/*
 * Leaves the waiter handling to WaitCore; destruction takes the shard lock to check that no thread
 * still waits here.
 */
#include "machine/Waitable.h"

#include "ShardLock.h"
#include "WaitCore.h"

namespace machine {

Waitable::~Waitable() {
  ShardLock lock(this);
  WaitCore::checkUnwaited(lock, *this);
}

Grant Waitable::acquire(Thread&) {
  return Grant::Signalled;
}

void Waitable::satisfyWaiters(const LockScope& held) {
  WaitCore::satisfyWaiters(held, *this);
}

}  // namespace machine
