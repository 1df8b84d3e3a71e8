/*
 * Turns Win32 handles, time-outs and wait results into their machine counterparts and back.
 */
#include "WaitObjects.h"

#include "HandleLookup.h"
#include "win32/Errors.h"

namespace win32 {

bool WaitObjects::lookUp(const HANDLE* handles, DWORD count) {
  // mCount is itself the loop counter, so after a failure it covers just the objects found before
  // the bad handle.
  for (mCount = 0; mCount < count; ++mCount) {
    mHeld[mCount] = lookupHandleAs<machine::Waitable>(handles[mCount]);
    if (!mHeld[mCount]) {
      return false;
    }
    mObjects[mCount] = mHeld[mCount].get();
  }
  return true;
}

machine::Ticks deadlineAfterMs(DWORD milliseconds) {
  return milliseconds == INFINITE ? machine::kNoDeadline
                                  : machine::Clock::deadlineAfter(milliseconds * machine::kTicksPerMillisecond);
}

DWORD waitResult(machine::WaitResult result) {
  switch (result.status) {
    case machine::WaitStatus::Signalled:
      // The index tells which object ended the wait: index 2 gives WAIT_OBJECT_0 + 2.
      return WAIT_OBJECT_0 + result.index;
    case machine::WaitStatus::Abandoned:
      return WAIT_ABANDONED_0 + result.index;
    case machine::WaitStatus::Timeout:
      return WAIT_TIMEOUT;
    case machine::WaitStatus::Invalid:
    case machine::WaitStatus::Alerted:
    case machine::WaitStatus::UserApc:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return WAIT_FAILED;
}

}  // namespace win32
