// An event: manual reset (stays set until reset; kernel: notification event) or automatic reset (one satisfied
// wait clears it; kernel: synchronization event).
#pragma once

#include "machine/Waitable.h"

namespace machine {

class Event : public Waitable {
 public:
  enum class Reset { Manual, Automatic };

  Event(Reset reset, bool initiallySet);

  // Each returns the state before the call; the forms without a lock argument take the event's own lock.
  bool set();
  bool set(const DispatcherLock& held);
  bool reset();
  bool reset(const DispatcherLock& held);
  bool isSet() const;
  bool isSet(const DispatcherLock& held) const;

  Reset resetKind() const { return mReset; }
  const char* kind() const override { return "event"; }

 protected:
  bool isSignalledFor(const Thread& waiter) const override;
  Grant acquire(Thread& waiter) override;

 private:
  bool setUnder(const LockScope& held);

  const Reset mReset;
  bool mSet;
};

}  // namespace machine
