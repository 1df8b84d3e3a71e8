// Kernel waits on dispatcher objects (events, semaphores, mutexes, timers, threads), on the machine's wait core:
// in virtual time a wait's time-out passes in machine time, at once when every machine thread waits.
//
// A time-out is null (no limit), negative (relative, in 100 ns units), zero (test the objects and return) or
// positive (absolute system time, KeQuerySystemTime). A wait with any time-out but zero at DISPATCH_LEVEL, or with a
// spin lock held, is a bug check (nt::verifyBlockingWait). A pointer that is no dispatcher object, or one that was
// never initialised, is bug check DRIVER_VERIFIER_DETECTED_VIOLATION.
//
// Results: STATUS_WAIT_0 + index of the object that satisfied a wait for any (STATUS_SUCCESS for a wait for all
// and for KeWaitForSingleObject), STATUS_ABANDONED_WAIT_0 + index for an abandoned mutex, STATUS_TIMEOUT, and for an
// alertable wait STATUS_ALERTED or STATUS_USER_APC when the thread is alerted (machine::Thread::alert); an alert
// ends alertable waits of either mode.
#pragma once

#include "nt/KeTypes.h"
#include "nt/NtStatus.h"

enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

// Without a block array a wait may name up to THREAD_WAIT_OBJECTS objects; with one, up to MAXIMUM_WAIT_OBJECTS.
inline constexpr ULONG THREAD_WAIT_OBJECTS = 3;
inline constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;

// Storage the caller provides for a wait on more than THREAD_WAIT_OBJECTS objects; the machine keeps its own.
struct KWAIT_BLOCK {
  ULONG_PTR Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;

// WaitReason is recorded only.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout);

// Bug check MAXIMUM_WAIT_OBJECTS_EXCEEDED for more than MAXIMUM_WAIT_OBJECTS objects, or more than
// THREAD_WAIT_OBJECTS without WaitBlockArray; DRIVER_VERIFIER_DETECTED_VIOLATION for no objects or one object named
// twice in a wait for all.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);

// At IRQL <= APC_LEVEL without spin locks: sleeps for Interval (relative or absolute, as a time-out). Returns
// STATUS_SUCCESS when the interval has passed, STATUS_ALERTED or STATUS_USER_APC when an alertable delay is
// alerted. A zero interval gives up the processor.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);
