// Events, semaphores and mutexes, and the waits on them, on the machine's wait core and clock.
//
// Names (the last argument of the creating calls) live in one namespace for the whole machine, shared by every
// process; they are case-sensitive and at most 260 characters. A narrow name is read as Latin-1. A creating call with
// the name of a live object of its kind opens that object and sets ERROR_ALREADY_EXISTS (else ERROR_SUCCESS); with
// the name of an object of another kind it fails with ERROR_INVALID_HANDLE. A null or empty name makes an unnamed
// object. Access masks and inheritance are accepted and ignored.
#pragma once

#include "platform/WinTypes.h"
#include "win32/Handles.h"

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ERROR_INVALID_PARAMETER unless 0 <= initialCount <= maximumCount and maximumCount > 0.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
// ERROR_INVALID_PARAMETER for a count below 1; ERROR_TOO_MANY_POSTS, count unchanged, past the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Recursive; abandoned when the owning thread ends (the next wait that takes it returns WAIT_ABANDONED). Opening an
// existing named mutex ignores initialOwner.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no mutex has that name; ERROR_INVALID_PARAMETER for a null or empty name.
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Releases one level of ownership; ERROR_NOT_OWNER when the caller does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// Any handle to a waitable object: events, semaphores, mutexes, threads. The time-out runs on the machine clock.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + i / WAIT_ABANDONED_0 + i name the object for a wait for any; a wait for all returns WAIT_OBJECT_0,
// or WAIT_ABANDONED_0 + i for the first abandoned mutex. WAIT_FAILED with ERROR_INVALID_PARAMETER for a count of 0 or
// above MAXIMUM_WAIT_OBJECTS, a null array, or one object twice in a wait for all.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
