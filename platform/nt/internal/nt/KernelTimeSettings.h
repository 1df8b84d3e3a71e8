// The fixed points of kernel time on the machine clock: the boot time and the timer resolution.
#pragma once

#include "nt/KeTypes.h"

namespace nt {

// The system time at which the machine clock reads 0: 2025-01-01 00:00:00 UTC.
inline constexpr LONGLONG kBootSystemTime = 133801632000000000;

// The resolution ExSetTimerResolution reports now.
ULONG timerResolution();

}  // namespace nt
