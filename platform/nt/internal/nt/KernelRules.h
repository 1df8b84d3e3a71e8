// The rule checks that kernel services make on entry, for services built on this layer.
#pragma once

#include "nt/Irql.h"

namespace nt {

// Bug check IRQL_NOT_LESS_OR_EQUAL unless the calling thread runs at highest or below.
void requireIrqlAtMost(KIRQL highest, const char* service, const void* caller);

// The entry check of a wait that may block (any time-out but zero): a spin lock held across it is a bug check
// (DRIVER_VERIFIER_DETECTED_VIOLATION), and so is an IRQL above APC_LEVEL (IRQL_NOT_LESS_OR_EQUAL).
void verifyBlockingWait(const char* service, const void* caller);

}  // namespace nt
