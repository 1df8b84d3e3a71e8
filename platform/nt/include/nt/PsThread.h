// System threads and the thread object. A thread object (PKTHREAD and PETHREAD are the same address) is a
// dispatcher object, signalled once the thread has ended. Every machine thread has one, also threads that the
// Win32 layer or a test started.
#pragma once

#include "nt/KeTypes.h"
#include "nt/NtStatus.h"
#include "nt/ObjectAttributes.h"

struct KTHREAD;
struct ETHREAD;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using PETHREAD = ETHREAD*;

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

using PKSTART_ROUTINE = VOID (*)(PVOID StartContext);

// Thread rights.
inline constexpr ACCESS_MASK THREAD_SET_INFORMATION = 0x0020;
inline constexpr ACCESS_MASK THREAD_QUERY_INFORMATION = 0x0040;
inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

// The priority a thread has until KeSetPriorityThread changes it.
inline constexpr KPRIORITY kDefaultThreadPriority = 8;

// At PASSIVE_LEVEL: starts StartRoutine(StartContext) on a new machine thread of the System process, at
// PASSIVE_LEVEL, in the driver scope of the caller. *ThreadHandle receives a handle with DesiredAccess: a kernel
// handle when ObjectAttributes (may be null) has OBJ_KERNEL_HANDLE, else a handle in the calling thread's process.
// ClientId (may be null) receives the ids. ProcessHandle must be null (STATUS_NOT_SUPPORTED otherwise): only
// system threads are made here. The thread ends when StartRoutine returns or calls PsTerminateSystemThread; it
// must end at PASSIVE_LEVEL without spin locks held, else bug check.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread with ExitStatus as its exit code; returns STATUS_INVALID_PARAMETER on a thread
// that PsCreateSystemThread did not start.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

// Any IRQL.
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
// The calling thread's own process id; an attach to another process (KeStackAttachProcess) does not change it.
HANDLE PsGetCurrentProcessId();
// Any IRQL: the id of the process that Thread belongs to.
HANDLE PsGetThreadProcessId(PETHREAD Thread);
// Whether Thread runs in the System process (a thread that PsCreateSystemThread or the DPC machinery started).
BOOLEAN PsIsSystemThread(PETHREAD Thread);

// At IRQL <= DISPATCH_LEVEL. Priorities are recorded (the machine schedules every runnable thread alike); a
// priority outside LOW_PRIORITY .. HIGH_PRIORITY is bug check DRIVER_VERIFIER_DETECTED_VIOLATION. Returns the old
// priority.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);
