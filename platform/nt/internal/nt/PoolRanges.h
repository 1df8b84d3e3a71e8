// Internal: the address ranges of the pool blocks, for the checks that need the block around an address: paged
// pool may be touched only below DISPATCH_LEVEL (the services that touch caller storage at DISPATCH_LEVEL - spin
// locks, events, DPCs, timers - check it on entry), and a transfer may not run past the end of its buffer's block.
#pragma once

#include "nt/Pool.h"
#include "platform/WinTypes.h"

namespace nt::detail {

void notePoolBlock(const void* block, SIZE_T bytes, POOL_TYPE type);
void forgetPoolBlock(const void* block);

// The pool block that holds address: false when it lies in none.
bool poolBlockHolding(const void* address, const void** block, SIZE_T* bytes);

// At DISPATCH_LEVEL: bug check DRIVER_VERIFIER_DETECTED_VIOLATION when address lies in a paged pool block, naming
// the driver that touches it. Below DISPATCH_LEVEL it checks nothing.
void verifyResidentAtDispatch(const void* address, const char* service, const void* caller);

}  // namespace nt::detail
