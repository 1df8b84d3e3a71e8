// Alertable waits and the user APCs that end them. An APC queued to a thread runs in that thread when it next waits
// alertably (at once if it is waiting so now); the wait then returns WAIT_IO_COMPLETION after every queued APC ran.
#pragma once

#include "platform/WinTypes.h"
#include "win32/Errors.h"
#include "win32/Synchronization.h"

inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0;

using PAPCFUNC = void (*)(ULONG_PTR parameter);

// Queues pfnAPC(dwData) to the thread of hThread (a thread handle or GetCurrentThread()); 0 with
// ERROR_INVALID_HANDLE for a handle that is no thread, ERROR_INVALID_PARAMETER for a null function.
DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData);

// WaitForSingleObject; when bAlertable, queued APCs also end it (WAIT_IO_COMPLETION).
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
