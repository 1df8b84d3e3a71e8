// Internal: the system threads a driver started and that still run, so that tests can read their priorities
// (machine::Thread::kernelPriority).
#pragma once

#include <memory>
#include <vector>

#include "machine/Thread.h"
#include "nt/DriverContext.h"

namespace nt::detail {

// Oldest first.
std::vector<std::shared_ptr<machine::Thread>> systemThreadsOf(DriverId driver);

}  // namespace nt::detail
