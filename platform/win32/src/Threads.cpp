/*
 * Implements the Win32 thread calls over machine::Thread. CreateThread starts a thread at once and
 * returns a handle to it; the priority calls resolve such a handle by type, and the others act on
 * the calling thread or its process.
 */
#include "win32/Threads.h"

#include "HandleLookup.h"
#include "WaitObjects.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "win32/Errors.h"
#include "win32/Synchronization.h"

namespace {

// Only these seven levels are accepted; a number between them, such as 3, is refused.
bool isThreadPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    DWORD* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // No creation flag is supported, CREATE_SUSPENDED included.
  if (creationFlags != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The lambda copies start and parameter, because the thread can use them after this call has
  // returned.
  std::shared_ptr<machine::Thread> thread = machine::Thread::start(machine::Process::current().shared_from_this(),
                                                                   [start, parameter] { return start(parameter); });
  if (!thread) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The id must be read before the move below, which empties thread.
  if (threadId != nullptr) {
    *threadId = thread->id();
  }
  return win32::insertHandle(std::move(thread));
}

void ExitThread(DWORD exitCode) {
  machine::Thread::exitCurrent(exitCode);
}

DWORD GetCurrentThreadId() {
  return machine::Thread::current().id();
}

HANDLE GetCurrentThread() {
  return win32::kCurrentThreadHandle;
}

DWORD GetCurrentProcessId() {
  return machine::Process::current().id();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  const auto target = win32::lookupHandleAs<machine::Thread>(thread);
  if (!target) {
    return FALSE;
  }
  if (!isThreadPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  target->setPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  const auto target = win32::lookupHandleAs<machine::Thread>(thread);
  return target ? target->priority() : THREAD_PRIORITY_ERROR_RETURN;
}

void Sleep(DWORD milliseconds) {
  // Zero gives up the turn without setting a deadline.
  if (milliseconds == 0) {
    machine::yield();
    return;
  }
  machine::sleepUntil(win32::deadlineAfterMs(milliseconds));
}

BOOL SwitchToThread() {
  // The result is TRUE whether or not another thread ran.
  machine::yield();
  return TRUE;
}
