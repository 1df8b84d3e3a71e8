// Internal: the dispatcher object behind a KTIMER, due on the machine clock.
#pragma once

#include "machine/Deadline.h"
#include "machine/Waitable.h"
#include "nt/DriverContext.h"
#include "nt/KeTimer.h"

namespace nt::detail {

class KernelTimer final : public machine::Waitable {
 public:
  explicit KernelTimer(TIMER_TYPE type);

  // Sets the timer, not signalled, due at machine time due and then every period ticks (0: once), queueing dpc
  // (may be null) at each expiry, for owner (the driver that must cancel it before unload); true when it was set
  // before.
  bool set(const machine::DispatcherLock& held, machine::Ticks due, machine::Ticks period, PKDPC dpc, DriverId owner);
  // True when it was set.
  bool cancel(const machine::DispatcherLock& held);
  bool isSet(const machine::DispatcherLock& held) const;
  bool isSignalled(const machine::DispatcherLock& held) const;

  // Whether any set timer lies in the bytes [begin, end).
  static bool anySetIn(const machine::DispatcherLock& held, const void* begin, const void* end);

  const char* kind() const override { return "timer"; }

 protected:
  bool isSignalledFor(const machine::Thread& waiter) const override;
  machine::Grant acquire(machine::Thread& waiter) override;

 private:
  class Expiry final : public machine::Deadline {
   public:
    explicit Expiry(KernelTimer& timer) : mTimer(timer) {}

   private:
    void expire(const machine::DispatcherLock& held) override;
    KernelTimer& mTimer;
  };

  void expire(const machine::DispatcherLock& held);

  const TIMER_TYPE mType;
  bool mSignalled = false;
  machine::Ticks mPeriod = 0;
  PKDPC mDpc = nullptr;
  Expiry mExpiry{*this};
};

}  // namespace nt::detail
