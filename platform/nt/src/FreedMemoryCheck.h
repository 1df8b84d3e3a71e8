// Internal: the check that memory given back holds no kernel object still in use (a set timer, a queued DPC).
#pragma once

#include "platform/WinTypes.h"

namespace nt::detail {

// Bug check TIMER_OR_DPC_INVALID when a set timer or a queued DPC lies in the bytes [block, block + bytes).
void verifyNoTimerOrDpcIn(const void* block, SIZE_T bytes, const char* service, const void* caller);

}  // namespace nt::detail
