/*
 * Makes second handles to kernel objects within the calling process. The source handle is resolved
 * to its object and granted access, the nt layer chooses the object the new handle refers to, and
 * the access is settled before anything enters the handle table.
 */
#include "win32/HandleDuplication.h"

#include <memory>

#include "HandleLookup.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/FileAccess.h"
#include "nt/FileAccessMapping.h"
#include "nt/IoSystemCalls.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"

namespace {

const HANDLE kCurrentProcessHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

HANDLE GetCurrentProcess() {
  return kCurrentProcessHandle;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     HANDLE* lpTargetHandle, DWORD dwDesiredAccess, BOOL, DWORD dwOptions) {
  // Both process arguments must be the pseudo handle; a real process handle is refused.
  if (hSourceProcessHandle != kCurrentProcessHandle || hTargetProcessHandle != kCurrentProcessHandle) {
    return fail(ERROR_INVALID_HANDLE);
  }
  if (lpTargetHandle == nullptr) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  machine::HandleTable& handles = machine::Process::current().handles();
  // Stays in force for the current-thread pseudo handle, which has no table entry to supply its
  // granted access.
  ACCESS_MASK granted = machine::HandleTable::kAllAccess;
  std::shared_ptr<machine::KernelObject> source;
  if (hSourceHandle == win32::kCurrentThreadHandle) {
    source = machine::Thread::current().shared_from_this();
  } else {
    source = handles.lookup(hSourceHandle, &granted);
  }
  if (!source) {
    return fail(ERROR_INVALID_HANDLE);
  }
  std::shared_ptr<machine::KernelObject> duplicate = nt::objectForNewHandle(source);
  ACCESS_MASK access = granted;
  if ((dwOptions & DUPLICATE_SAME_ACCESS) == 0) {
    // When the nt layer supplies a different object, the request is mapped as file access first,
    // so that the check below compares like with like.
    access = duplicate != source ? nt::mapFileAccess(dwDesiredAccess) : dwDesiredAccess;
    // A duplicate cannot gain rights: with 0x1 granted, asking for 0x3 leaves 0x2 and fails.
    if ((access & ~granted) != 0) {
      return fail(ERROR_ACCESS_DENIED);
    }
  }
  *lpTargetHandle = handles.insert(std::move(duplicate), access);
  // The pseudo handle has no entry to close.
  if ((dwOptions & DUPLICATE_CLOSE_SOURCE) != 0 && hSourceHandle != win32::kCurrentThreadHandle) {
    handles.close(hSourceHandle);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
