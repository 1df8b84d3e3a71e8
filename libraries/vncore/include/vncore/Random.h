// The module's small pseudo-random generator. No lock: concurrent callers may receive the same value.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

// Next value, 0 to 32766.
LONG random();
void seedRandom(ULONG seed);

}  // namespace Core
