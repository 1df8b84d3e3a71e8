// Kernel time, all read from the machine clock: in virtual time it moves only when the machine does.
#pragma once

#include "nt/KeTypes.h"

// The performance counter counts the machine clock's 100 ns ticks; *PerformanceFrequency (may be null) receives
// 10,000,000.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
// 100 ns units since the machine started.
ULONGLONG KeQueryInterruptTime();
// 100 ns units since 1 January 1601 (UTC): the boot time (2025-01-01 00:00:00 UTC) plus the interrupt time.
VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Clock interrupts since the machine started: the interrupt time divided by KeQueryTimeIncrement().
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
// 100 ns units per clock interrupt: 156,250 (15.625 ms).
ULONG KeQueryTimeIncrement();

// Recorded only (the machine clock has no coarser resolution to raise). With SetResolution the calling driver
// asks for DesiredTime (100 ns units, kept within 5,000 .. 156,250); without, it withdraws its request. Returns the
// resolution then in force: the finest request of all drivers, 156,250 when there is none.
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);
