// Base of every object a machine thread can wait on. The wait core (machine/Wait.h) asks it two things under the
// object's lock (its shard's, or the dispatcher lock): is it signalled for this waiter, and, when a wait is
// satisfied, take the signal (acquire).
#pragma once

#include "machine/KernelObject.h"

namespace machine {

class DispatcherLock;
class LockScope;
class Thread;
struct WaitBlock;

// What a satisfied wait took from an object: its signal, or a mutex whose owner ended without releasing it.
enum class Grant { Signalled, Abandoned };

// To build a new kind of dispatcher object (a kernel timer, a DPC queue): derive, change the object's state under
// the dispatcher lock (waits may read it under the object's shard lock, which the dispatcher lock includes), implement
// isSignalledFor and, where a satisfied wait consumes something, acquire; after every change that may signal the object
// call satisfyWaiters. The object must stay in place while threads wait on it (it may live in caller-provided storage;
// it needs no destructor call when no thread waits on it).
class Waitable : public KernelObject {
 public:
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  // A short name of the object's kind for diagnostics ("event", "mutex").
  virtual const char* kind() const = 0;

 protected:
  Waitable() = default;
  // Fatal when threads still wait on the object.
  ~Waitable() override;

  // Whether a wait by waiter would be satisfied now. The object's lock held; must not change state.
  virtual bool isSignalledFor(const Thread& waiter) const = 0;
  // Takes the signal for waiter, whose wait is being satisfied (auto-reset: clear; semaphore: count down; mutex:
  // take ownership). Called only right after isSignalledFor(waiter) said true. Default: takes nothing.
  virtual Grant acquire(Thread& waiter);

  // Satisfies the threads waiting on this object, oldest wait first, for as long as the object stays signalled
  // for them. Call with the dispatcher lock (or the object's lock) held after any change that may have signalled
  // the object; the threads wake once the lock is released.
  void satisfyWaiters(const LockScope& held);

 private:
  friend class WaitCore;
  WaitBlock* mFirstWaiter = nullptr;
  WaitBlock* mLastWaiter = nullptr;
};

}  // namespace machine
