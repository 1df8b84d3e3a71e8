// The module clock: the performance counter in nanoseconds.
#pragma once

#include "platform/WinTypes.h"

namespace Core {

// counter x 10^9 / frequency without an intermediate overflow (frequency 0 is taken as 10^7).
ULONGLONG countsToNanoseconds(ULONGLONG counter, ULONGLONG frequency);
// The performance counter in nanoseconds.
ULONGLONG nanoseconds();
// Stores Core::nanoseconds into *last and returns it minus the value that was there.
LONGLONG elapsedNanoseconds(ULONGLONG* last);

}  // namespace Core
