// Internal: how many machine threads there are, so that a test can see that a run left none behind.
#pragma once

#include <cstddef>

namespace machine {

// The machine threads now: started ones that have not ended, and adopted host threads.
std::size_t machineThreadCount();

}  // namespace machine
