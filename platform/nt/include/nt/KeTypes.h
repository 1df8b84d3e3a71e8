// Types that the kernel's dispatcher, thread and object services share.
#pragma once

#include "nt/ProcessorMode.h"
#include "platform/WinTypes.h"

using PLARGE_INTEGER = LARGE_INTEGER*;
using PHANDLE = HANDLE*;
using PULONG = ULONG*;
using ACCESS_MASK = ULONG;

// Thread priorities run from LOW_PRIORITY to HIGH_PRIORITY; the real-time range starts at LOW_REALTIME_PRIORITY.
using KPRIORITY = LONG;
inline constexpr KPRIORITY LOW_PRIORITY = 0;
inline constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
inline constexpr KPRIORITY HIGH_PRIORITY = 31;

// Recorded only: the machine does not account waits by reason.
enum KWAIT_REASON { Executive = 0 };

// Standard access rights.
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_READ = 0x00020000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = 0x00020000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_ALL = 0x001F0000;
