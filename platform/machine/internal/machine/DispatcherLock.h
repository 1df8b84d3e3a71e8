// The one lock over the machine's scheduling state: every waitable's signal state, every wait, the clock and its
// deadlines. Code that changes a waitable's state holds it, then lets the waiters know (Waitable::satisfyWaiters).
#pragma once

#include <mutex>

namespace machine {

// Scoped; functions that expect the lock to be held take a `const DispatcherLock&`. The lock is not recursive:
// taking it twice in one thread is a fatal error (never a silent hang).
class DispatcherLock {
 public:
  DispatcherLock();
  ~DispatcherLock();
  DispatcherLock(const DispatcherLock&) = delete;
  DispatcherLock& operator=(const DispatcherLock&) = delete;

 private:
  friend class Dispatcher;
  friend class WaitCore;
  std::unique_lock<std::mutex> mGuard;
};

}  // namespace machine
