// A point on the machine clock at which something happens: a wait's time-out, a kernel timer's expiry.
#pragma once

#include <cstdint>

#include "machine/Clock.h"

namespace machine {

class DispatcherLock;

// Derive and implement expire(). An armed deadline fires once when the clock reaches its due time: in real time on
// the machine's clock thread, in virtual time on whichever thread moves the clock (the last thread to block, or a
// test stepping the clock). Deadlines due at the same time fire in the order they were armed.
//
// The destructor disarms the deadline; it takes the dispatcher lock, so never destroy a deadline while holding it.
// A deadline that lives in storage that is never destroyed (a kernel timer in driver memory) needs no destructor
// call, provided it is not armed when the storage goes.
class Deadline {
 public:
  Deadline() = default;
  virtual ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Arms the deadline for machine time due; an armed deadline is moved. A due time already passed fires at the
  // clock's next step (virtual) or at once on the clock thread (real).
  void arm(const DispatcherLock& held, Ticks due);
  // Disarms; true when it was armed.
  bool cancel(const DispatcherLock& held);
  bool isArmed(const DispatcherLock& held) const;
  Ticks due(const DispatcherLock& held) const;

 protected:
  // Runs with the dispatcher lock held, after the deadline was disarmed. It may signal waitables, satisfy waits and
  // arm deadlines (itself too, for a periodic timer); it must not block or take the dispatcher lock.
  virtual void expire(const DispatcherLock& held) = 0;

 private:
  friend class Dispatcher;
  friend struct DeadlineOrder;
  Ticks mDue = 0;
  std::uint64_t mSequence = 0;
  bool mArmed = false;
};

}  // namespace machine
