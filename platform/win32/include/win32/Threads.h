// Threads of the calling process: creation and end, identity, priority, sleeping and yielding, all on the machine
// clock (machine/Clock.h).
#pragma once

#include "platform/WinTypes.h"
#include "win32/Handles.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts a machine thread in the calling process; the handle is signalled when the thread ends. The stack size is
// ignored; creation flags other than 0 are refused (ERROR_NOT_SUPPORTED). The id is stored before the thread runs.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId);
// Ends the calling thread; only for threads created through the platform.
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
// A pseudo handle that stands for the calling thread in every call that takes a thread handle.
HANDLE GetCurrentThread();
DWORD GetCurrentProcessId();

// Records one of the THREAD_PRIORITY_* values (other values: ERROR_INVALID_PARAMETER); scheduling is unchanged.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Blocks for that many milliseconds of machine time (INFINITE: for ever); 0 yields the processor without waiting.
void Sleep(DWORD milliseconds);
// Yields the processor; the thread stays runnable. Always TRUE.
BOOL SwitchToThread();
