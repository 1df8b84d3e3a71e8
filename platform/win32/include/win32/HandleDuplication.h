// Duplicating handles within the calling process. A duplicate of a file handle is one more handle of the file: its
// cleanup comes when the last of them is closed.
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// A pseudo handle that stands for the calling process in DuplicateHandle; closing it does nothing.
HANDLE GetCurrentProcess();

// Both process handles must be GetCurrentProcess() (ERROR_INVALID_HANDLE otherwise: handles of other processes are
// not modelled). The new handle grants the source's access with DUPLICATE_SAME_ACCESS, else dwDesiredAccess (for a
// file mapped as CreateFileW maps it), which must lie within the source's (ERROR_ACCESS_DENIED). GetCurrentThread()
// as source gives a real handle of the calling thread. DUPLICATE_CLOSE_SOURCE closes the source. Inheritance is
// accepted and not used. ERROR_INVALID_PARAMETER for a null lpTargetHandle.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
