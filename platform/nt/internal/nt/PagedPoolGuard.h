// Internal: paged pool may be touched only below DISPATCH_LEVEL. The pool records each paged block here, and the
// services that touch caller storage at DISPATCH_LEVEL (spin locks, events, DPCs, timers) check it on entry.
#pragma once

#include "platform/WinTypes.h"

namespace nt::detail {

void notePagedBlock(const void* block, SIZE_T bytes);
void forgetPagedBlock(const void* block);

// At DISPATCH_LEVEL: bug check DRIVER_VERIFIER_DETECTED_VIOLATION when address lies in a paged pool block, naming
// the driver that touches it. Below DISPATCH_LEVEL it checks nothing.
void verifyResidentAtDispatch(const void* address, const char* service, const void* caller);

}  // namespace nt::detail
