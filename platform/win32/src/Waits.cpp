#include <array>
#include <memory>

#include "HandleLookup.h"
#include "machine/Clock.h"
#include "machine/Wait.h"
#include "machine/Waitable.h"
#include "win32/Errors.h"
#include "win32/Synchronization.h"

namespace {

DWORD waitResult(machine::WaitResult result) {
  switch (result.status) {
    case machine::WaitStatus::Signalled:
      return WAIT_OBJECT_0 + result.index;
    case machine::WaitStatus::Abandoned:
      return WAIT_ABANDONED_0 + result.index;
    case machine::WaitStatus::Timeout:
      return WAIT_TIMEOUT;
    case machine::WaitStatus::Invalid:
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    case machine::WaitStatus::Alerted:
    case machine::WaitStatus::UserApc:
      break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return WAIT_FAILED;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::array<std::shared_ptr<machine::Waitable>, MAXIMUM_WAIT_OBJECTS> held;  // kept alive during the wait
  std::array<machine::Waitable*, MAXIMUM_WAIT_OBJECTS> objects{};
  for (DWORD i = 0; i < count; ++i) {
    held[i] = win32::lookupHandleAs<machine::Waitable>(handles[i]);
    if (!held[i]) {
      return WAIT_FAILED;
    }
    objects[i] = held[i].get();
  }
  const machine::Ticks deadline = milliseconds == INFINITE
                                      ? machine::kNoDeadline
                                      : machine::Clock::deadlineAfter(milliseconds * machine::kTicksPerMillisecond);
  return waitResult(machine::wait(std::span(objects.data(), count),
                                  waitAll ? machine::WaitType::All : machine::WaitType::Any, deadline));
}
