/*
 * Resolves, creates and closes handles in the current process's table, treating pseudo handles
 * apart because they have no entry there.
 */
#include "win32/Handles.h"

#include "HandleLookup.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "win32/HandleDuplication.h"

namespace win32 {

std::shared_ptr<machine::KernelObject> lookupHandle(HANDLE handle) {
  if (handle == kCurrentThreadHandle) {
    // Yields the calling thread's own object, so the same pseudo handle means a different object
    // on each thread.
    return machine::Thread::current().shared_from_this();
  }
  return machine::Process::current().handles().lookup(handle);
}

HANDLE insertHandle(std::shared_ptr<machine::KernelObject> object) {
  return machine::Process::current().handles().insert(std::move(object));
}

}  // namespace win32

BOOL CloseHandle(HANDLE handle) {
  // Closing a pseudo handle succeeds without effect.
  if (handle == win32::kCurrentThreadHandle || handle == GetCurrentProcess()) {
    return TRUE;
  }
  if (!machine::Process::current().handles().close(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
