// Internal: the pages of paged pool blocks that forced IRQL checking pages out (nt/ForcedIrqlChecking.h).
#pragma once

#include "nt/DriverContext.h"
#include "platform/WinTypes.h"

namespace nt::detail {

// A paged block on pages of its own, filled with the allocation pattern; null when the host refuses them.
void* allocatePagedPages(SIZE_T bytes);

// Records a paged block whose pages hold no other block (a special-pool block, or one of allocatePagedPages), so
// that it is paged out from now on. Nothing when forced IRQL checking is off or the record is full.
void notePagedBlock(const void* block, SIZE_T bytes, bool ownPages, DriverId owner, ULONG tag);

// Before a paged block is freed: pages it in and forgets it. True when its pages came from allocatePagedPages.
bool forgetPagedBlock(const void* block);
// Gives back the pages of a block of allocatePagedPages.
void releasePagedPages(void* block, SIZE_T bytes);

// The calling thread has raised to DISPATCH_LEVEL: pages out every paged block that is paged in.
void pageOutPagedPool();

}  // namespace nt::detail
