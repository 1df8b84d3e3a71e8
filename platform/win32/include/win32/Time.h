// The performance counter (the machine clock in 100 ns ticks) and the multimedia timer period.
#pragma once

#include "platform/WinTypes.h"

using MMRESULT = UINT;
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// FALSE for a null pointer.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
// Always 10,000,000 ticks per second.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Recorded only (the machine clock has no coarser resolution to raise); TIMERR_NOCANDO for a period outside
// 1..1000000 ms or, when ending, one that was not begun.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

// Milliseconds of machine time since the machine clock started, wrapping at 2^32.
DWORD timeGetTime();
