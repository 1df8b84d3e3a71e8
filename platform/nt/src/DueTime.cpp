/*
 * Converts kernel due times to machine clock deadlines, measured against the clock under the
 * dispatcher lock.
 */
#include "DueTime.h"

#include <algorithm>
#include <limits>

#include "machine/DispatcherLock.h"
#include "nt/KeTime.h"
#include "nt/KernelTimeSettings.h"

namespace nt::detail {

machine::Ticks deadlineOf(LONGLONG dueTime) {
  machine::DispatcherLock lock;
  return deadlineOf(lock, dueTime);
}

machine::Ticks deadlineOf(const machine::DispatcherLock& held, LONGLONG dueTime) {
  const machine::Ticks now = machine::Clock::now(held);
  if (dueTime > 0) {
    // An absolute time already past becomes now.
    return std::max(now, dueTime - kBootSystemTime);
  }
  // Negating the minimum would overflow.
  if (dueTime == std::numeric_limits<LONGLONG>::min()) {
    return machine::kNoDeadline;
  }
  const machine::Ticks relative = -dueTime;
  // Compared by subtraction, so the sum cannot overflow: now 100 and dueTime -50 give 150.
  return relative >= machine::kNoDeadline - now ? machine::kNoDeadline : now + relative;
}

}  // namespace nt::detail
