// A mutex (mutant) with a recursive owner: signalled while free or for its owner; each satisfied wait by the owner
// counts one level more. When the owning thread ends without releasing it, the mutex is abandoned: it becomes free,
// and the next wait that takes it returns Grant::Abandoned (WaitStatus::Abandoned) with ownership.
#pragma once

#include <cstdint>

#include "machine/Waitable.h"

namespace machine {

class Mutex : public Waitable {
 public:
  // Free, or owned once by initialOwner.
  explicit Mutex(Thread* initialOwner = nullptr);
  // Releases the ownership of a still-owning thread without marking it abandoned.
  ~Mutex() override;

  // Gives up one level of releaser's ownership; false, and nothing changes, when releaser does not own it.
  bool release(Thread& releaser);
  bool release(const DispatcherLock& held, Thread& releaser);

  bool isOwnedBy(const Thread& thread) const;
  // Levels of ownership held by the owner; 0 while free.
  std::uint32_t depth() const;

  const char* kind() const override { return "mutex"; }

 protected:
  bool isSignalledFor(const Thread& waiter) const override;
  Grant acquire(Thread& waiter) override;

 private:
  friend class Thread;
  bool releaseUnder(const LockScope& held, Thread& releaser);
  // The owner ended: free the mutex, mark it abandoned, satisfy waiters.
  void abandon(const DispatcherLock& held);
  void disown(Thread& owner);

  Thread* mOwner = nullptr;
  std::uint32_t mDepth = 0;
  bool mAbandoned = false;
};

}  // namespace machine
