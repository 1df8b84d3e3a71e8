// Internal: kernel due times (negative: relative 100 ns units; positive: absolute system time; zero: now) as
// machine clock deadlines.
#pragma once

#include "machine/Clock.h"
#include "platform/WinTypes.h"

namespace nt::detail {

machine::Ticks deadlineOf(LONGLONG dueTime);
machine::Ticks deadlineOf(const machine::DispatcherLock& held, LONGLONG dueTime);

}  // namespace nt::detail
