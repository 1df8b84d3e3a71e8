/*
 * Allocates from paged pool, giving null at DISPATCH_LEVEL or above, where page faults cannot be
 * served.
 */
#include "kernel/KePagedAllocation.h"

#include "nt/Irql.h"
#include "nt/Pool.h"

PVOID keAllocatePaged(SIZE_T size) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    return nullptr;
  }
  return ExAllocatePool(PagedPool, size);
}
