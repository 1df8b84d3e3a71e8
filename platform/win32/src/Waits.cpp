/*
 * Runs both Win32 waits through one path: a single wait is a wait for any of one handle.
 */
#include "WaitObjects.h"
#include "win32/Errors.h"
#include "win32/Synchronization.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // This local keeps shared ownership of the objects, so they stay alive until the wait has
  // returned.
  win32::WaitObjects objects;
  if (!objects.lookUp(handles, count)) {
    return WAIT_FAILED;
  }
  return win32::waitResult(machine::wait(objects.objects(), waitAll ? machine::WaitType::All : machine::WaitType::Any,
                                         win32::deadlineAfterMs(milliseconds)));
}
