// Pool usage per driver, for tests and for the machine's unload check.
#pragma once

#include <string>

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt {

// The blocks a driver holds now and their bytes.
struct PoolUsage {
  ULONG64 blocks = 0;
  ULONG64 bytes = 0;
};

PoolUsage poolUsage(DriverId driver);

// One line per block the driver holds, oldest first: address, bytes, pool type and tag.
std::string poolReport(DriverId driver);

// Bug check DRIVER_VERIFIER_DETECTED_VIOLATION (parameter 1 = 0x62) when the driver still holds pool; the
// message lists the blocks. The machine calls it when it has unloaded a driver.
void verifyPoolReleased(DriverId driver);

// Fault injection for tests: the next count allocations, on any thread, fail with null.
void failNextPoolAllocations(ULONG count);

}  // namespace nt
