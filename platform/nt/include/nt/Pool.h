// Executive pool. Paged pool is for IRQL <= APC_LEVEL, non-paged pool for IRQL <= DISPATCH_LEVEL. Memory is not
// zeroed: a new block holds a fill pattern. Blocks of up to a page lie between guard pages, so that an overrun, a
// use after free and a write into the slack beside the block are bug checks naming the block's owner and tag. Every
// block is recorded with its type, size, tag and owning driver (nt/DriverContext.h), so that a double free, a free by
// another driver, a free with the wrong tag and pool left at unload are caught (nt/PoolAccounting.h).
#pragma once

#include "platform/WinTypes.h"

enum POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
};

// Null when the memory is not there; a request of 1 GiB or more is refused.
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);

// Bug check BAD_POOL_CALLER on a null block, a block freed twice or never allocated, paged pool above APC_LEVEL,
// or a block of another driver (the kernel may free any block, and any driver a kernel block).
VOID ExFreePool(PVOID block);
// The same; a tag other than 0 must equal the tag the block was allocated with.
VOID ExFreePoolWithTag(PVOID block, ULONG tag);
