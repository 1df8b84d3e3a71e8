// Handles of the calling process: closing, and the security attributes that creating calls accept.
#pragma once

#include "platform/WinTypes.h"

// Accepted and ignored: every handle has full access and no child process inherits it.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Closes a handle of the calling process; the object goes with its last handle (a thread runs on regardless; a file
// gets its cleanup and close requests, win32/DeviceIo.h). FALSE with ERROR_INVALID_HANDLE for a handle that is not
// open; TRUE without effect for GetCurrentThread() and GetCurrentProcess().
BOOL CloseHandle(HANDLE handle);
