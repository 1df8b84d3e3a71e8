/*
 * Runs one timer: set arms a deadline on the machine clock, and its expiry marks the timer
 * signalled, satisfies waiters and queues the DPC. A shared map of set timers and their drivers is
 * kept in step by set, cancel and expire, and answers the queries by address range and by driver.
 * Methods that take held rely on the caller owning the dispatcher lock.
 */
#include "KernelTimer.h"

#include <map>

#include "DpcQueue.h"
#include "machine/DispatcherLock.h"
#include "nt/KeTime.h"
#include "nt/KernelTimeSettings.h"
#include "nt/UnloadChecks.h"

namespace nt::detail {
namespace {

// The timers that are set, by address, with the driver that set each; under the dispatcher lock.
std::map<const KernelTimer*, DriverId>& setTimers() {
  static auto* const timers = new std::map<const KernelTimer*, DriverId>;
  return *timers;
}

}  // namespace

KernelTimer::KernelTimer(TIMER_TYPE type) : mType(type) {}

bool KernelTimer::set(const machine::DispatcherLock& held, machine::Ticks due, machine::Ticks period, PKDPC dpc,
                      DriverId owner) {
  const bool wasSet = mExpiry.isArmed(held);
  mSignalled = false;
  mPeriod = period;
  mDpc = dpc;
  mExpiry.arm(held, due);
  setTimers()[this] = owner;
  return wasSet;
}

bool KernelTimer::cancel(const machine::DispatcherLock& held) {
  setTimers().erase(this);
  return mExpiry.cancel(held);
}

bool KernelTimer::isSet(const machine::DispatcherLock& held) const {
  return mExpiry.isArmed(held);
}

bool KernelTimer::isSignalled(const machine::DispatcherLock&) const {
  return mSignalled;
}

bool KernelTimer::anySetIn(const machine::DispatcherLock&, const void* begin, const void* end) {
  const auto& timers = setTimers();
  // The map is ordered by address, so the first timer at or above begin decides. With one at
  // 0x3000 and the range [0x2000, 0x3000), it is not below end and the answer is false.
  const auto first = timers.lower_bound(static_cast<const KernelTimer*>(begin));
  return first != timers.end() && static_cast<const void*>(first->first) < end;
}

ULONG timersSetBy(DriverId driver) {
  machine::DispatcherLock lock;
  ULONG count = 0;
  for (const auto& [timer, owner] : setTimers()) {
    count += owner == driver ? 1 : 0;
  }
  return count;
}

bool KernelTimer::isSignalledFor(const machine::Thread&) const {
  return mSignalled;
}

machine::Grant KernelTimer::acquire(machine::Thread&) {
  // A wait uses up the signal of a synchronization timer; another type stays signalled until it is
  // set again.
  if (mType == SynchronizationTimer) {
    mSignalled = false;
  }
  return machine::Grant::Signalled;
}

void KernelTimer::Expiry::expire(const machine::DispatcherLock& held) {
  mTimer.expire(held);
}

void KernelTimer::expire(const machine::DispatcherLock& held) {
  const machine::Ticks due = mExpiry.due(held);
  if (mPeriod > 0) {
    // Counts from the old due time, not from now, so late handling does not shift the series: due
    // 100 with period 50 gives 150, then 200.
    mExpiry.arm(held, due + mPeriod);
  } else {
    setTimers().erase(this);
  }
  // Must precede satisfyWaiters, since isSignalledFor reads it.
  mSignalled = true;
  satisfyWaiters(held);
  if (mDpc != nullptr) {
    LARGE_INTEGER systemTime;
    systemTime.QuadPart = kBootSystemTime + due;
    // The 64-bit time travels as two pointer-sized arguments, low half first.
    DpcQueue::instance().insert(held, *mDpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(systemTime.u.LowPart)),
                                reinterpret_cast<PVOID>(static_cast<LONG_PTR>(systemTime.u.HighPart)));
  }
}

}  // namespace nt::detail
