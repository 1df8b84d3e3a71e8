// The locks over the machine's scheduling state. Each waitable's signal state and its waiters are guarded by the
// lock of its shard (objects are spread over a fixed set of shards by address), so that threads working on
// independent objects do not meet. The dispatcher lock takes every shard: code that changes the state of several
// objects at once, or of objects it does not own (kernel timers, DPC queues, deadlines), holds it and then lets the
// waiters know (Waitable::satisfyWaiters). Threads whose waits are satisfied under a lock are woken only after it
// is released, so that they never wake into a held lock.
#pragma once

namespace machine {

class Thread;

// A held lock under which waits may be satisfied; it wakes their threads once released.
class LockScope {
 public:
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 protected:
  LockScope() = default;
  ~LockScope() = default;
  // Wakes the threads collected under the lock; call right after releasing it.
  void wakeCollected();

 private:
  friend class WaitCore;
  mutable Thread* mFirstToWake = nullptr;
};

// Scoped; functions that expect the lock to be held take a `const DispatcherLock&`. The lock is not recursive:
// taking it twice in one thread, or while holding a shard lock, is a fatal error (never a silent hang).
class DispatcherLock final : public LockScope {
 public:
  DispatcherLock();
  ~DispatcherLock();
};

}  // namespace machine
