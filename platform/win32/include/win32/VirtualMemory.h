// Memory of the calling process's own address space, committed in whole pages: memory that a driver can lock and
// map for as long as a client keeps it attached (heap memory reaches drivers only as a copy for one call).
#pragma once

#include "platform/WinTypes.h"

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Zero-filled pages; only a null address, MEM_COMMIT | MEM_RESERVE and PAGE_READWRITE are served (else
// ERROR_INVALID_PARAMETER); ERROR_NOT_ENOUGH_MEMORY when the space is exhausted.
LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocationType, DWORD protection);
// Only MEM_RELEASE of a whole allocation with size 0; FALSE with ERROR_INVALID_PARAMETER otherwise.
BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD freeType);
