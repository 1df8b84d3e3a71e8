// Internal: the special pool's allocator and the record of each of its pages (nt/SpecialPool.h).
#pragma once

#include "nt/DriverContext.h"
#include "nt/Pool.h"
#include "nt/SpecialPool.h"

namespace nt::detail {

inline constexpr SIZE_T kSpecialPoolLargestBlock = 4096;

// A block of bytes from the special pool, filled; null when the pool is off, the block is larger than a page or
// every page is taken (the caller then takes the host heap).
void* specialPoolAllocate(POOL_TYPE type, SIZE_T bytes, ULONG tag, DriverId owner);

// Whether address lies in the special pool's address range at all.
bool inSpecialPool(const void* address);

// Gives back a live block that the ledger has let go: checks the pattern around it (bug check when the driver
// wrote past it), fills it, protects its page and keeps it in the quarantine.
void specialPoolFree(void* block, const char* service, const void* caller);

// For a free of an address in the special pool that the ledger does not hold: bug check BAD_POOL_CALLER saying
// whether the block was freed before (and whether its page has since been reused) or never was a block.
[[noreturn]] void specialPoolBadFree(const void* address, const char* service, const void* caller);

}  // namespace nt::detail
