// Processes and their tokens as kernel code sees them: the calling process, the primary token it runs with, and
// whether that token is an administrator's. A driver asks this in the caller's thread (a create runs there) to decide
// what the caller may open.
#pragma once

#include "nt/KeTypes.h"

struct EPROCESS;
using PEPROCESS = EPROCESS*;
using PACCESS_TOKEN = PVOID;

// Any IRQL: the calling thread's process.
PEPROCESS PsGetCurrentProcess();
// Any IRQL: the id of Process (the value PsGetCurrentProcessId gives in it).
HANDLE PsGetProcessId(PEPROCESS Process);

// At IRQL <= APC_LEVEL: the primary token of Process with a reference; give it back with PsDereferencePrimaryToken.
PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS Process);
VOID PsDereferencePrimaryToken(PACCESS_TOKEN PrimaryToken);
// At IRQL <= APC_LEVEL: whether Token belongs to a member of the administrators.
BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN Token);
