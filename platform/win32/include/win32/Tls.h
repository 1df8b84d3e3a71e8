// Thread-local storage: indexes per process, values per thread (0 in every thread after TlsAlloc).
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;

// TLS_OUT_OF_INDEXES with ERROR_NO_MORE_ITEMS when all 64 indexes are in use.
DWORD TlsAlloc();
// Sets the last error to ERROR_SUCCESS on success, so that a stored null is told apart from a failure.
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);
