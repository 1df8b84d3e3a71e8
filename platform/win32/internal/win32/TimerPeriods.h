// The multimedia timer periods in force.
#pragma once

#include <vector>

#include "platform/WinTypes.h"

namespace win32 {

// The periods begun and not yet ended, smallest first, one entry per timeBeginPeriod (for tests).
std::vector<UINT> activeTimerPeriods();

}  // namespace win32
