// Internal: the system threads a driver started and that still run, so that tests can read their priorities
// (machine::Thread::kernelPriority) and count them.
#pragma once

#include <memory>
#include <vector>

#include "machine/Thread.h"
#include "nt/DriverContext.h"

namespace nt::detail {

// Oldest first.
std::vector<std::shared_ptr<machine::Thread>> systemThreadsOf(DriverId driver);
// Every driver's system threads alive now, as the unload check counts them.
ULONG systemThreadsAlive();

// A test's hold on the system threads a driver starts: while held, each new thread waits before its start
// routine; releasing lets every waiting thread go on.
void holdSystemThreadStarts(DriverId driver, bool hold);

}  // namespace nt::detail
