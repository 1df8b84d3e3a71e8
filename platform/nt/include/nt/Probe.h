// Probes of user buffers, in the calling thread's process (machine::Process::current()). Windows raises the
// status as an exception; here it is returned, and the caller goes on only on STATUS_SUCCESS. A probe is a
// snapshot: the memory may vanish afterwards, so every access still goes through nt/GuardedAccess.h.
#pragma once

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

// At IRQL <= APC_LEVEL. Nothing is checked for length 0. Otherwise STATUS_DATATYPE_MISALIGNMENT when address is
// not a multiple of alignment (1, 2, 4, 8 or 16; another value is a bug check), STATUS_ACCESS_VIOLATION when any
// byte lies outside the process's readable (for ProbeForWrite: writable) pages.
[[nodiscard]] NTSTATUS ProbeForRead(const volatile VOID* address, SIZE_T length, ULONG alignment);
[[nodiscard]] NTSTATUS ProbeForWrite(volatile VOID* address, SIZE_T length, ULONG alignment);
