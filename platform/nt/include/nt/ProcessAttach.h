// Running a kernel thread in the context of another process: its address space and handle table, as for unmapping a
// view that belongs to a process other than the caller's. A driver finds the process by its id with a reference,
// attaches, does its work, detaches in reverse order and drops the reference.
#pragma once

#include "nt/NtStatus.h"
#include "nt/Security.h"

using PRKPROCESS = PEPROCESS;

// The record of one attach, on the attaching thread's stack; its fields are the kernel's.
struct KAPC_STATE {
  PVOID Process;
  PVOID PreviousProcess;
  KAPC_STATE* Outer;
  PVOID Thread;
};
using PRKAPC_STATE = KAPC_STATE*;

// At IRQL <= APC_LEVEL: *Process receives the process with one reference (drop it with ObDereferenceObject);
// STATUS_INVALID_PARAMETER, *Process null, when no living process has the id.
NTSTATUS PsLookupProcessByProcessId(HANDLE ProcessId, PEPROCESS* Process);

// At IRQL <= DISPATCH_LEVEL: the calling thread runs in Process's context (PsGetCurrentProcess, user addresses,
// handles) until the matching KeUnstackDetachProcess; PsGetCurrentProcessId keeps naming the thread's own process.
// Attaches nest. A null process or record is bug check DRIVER_VERIFIER_DETECTED_VIOLATION; a system thread that
// ends attached is bug check INVALID_PROCESS_ATTACH_ATTEMPT.
VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState);
// At IRQL <= DISPATCH_LEVEL: ends the innermost attach of the calling thread, whose record ApcState must be; any
// other record is bug check INVALID_PROCESS_DETACH_ATTEMPT.
VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState);
