#include <array>
#include <memory>

#include "HandleLookup.h"
#include "MessageQueue.h"
#include "WindowTable.h"
#include "machine/Clock.h"
#include "machine/Wait.h"
#include "machine/Waitable.h"
#include "win32/Errors.h"
#include "win32/Messages.h"
#include "win32/Synchronization.h"

namespace {

DWORD fail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Under the window lock: anything GetMessageA or PeekMessageA would act on.
bool hasMessages(const win32::MessageQueue& queue) {
  return !queue.posted.empty() || !queue.sent.empty() || queue.quit;
}

}  // namespace

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask) {
  if (waitAll) {
    return fail(ERROR_NOT_SUPPORTED);
  }
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr) || wakeMask == 0) {
    return fail(ERROR_INVALID_PARAMETER);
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
  std::shared_ptr<win32::MessageQueue> queue;
  {
    std::lock_guard lock(win32::WindowTable::instance().lock());
    queue = win32::currentQueue();
    if (hasMessages(*queue)) {
      return WAIT_OBJECT_0 + count;
    }
    // A wake left from messages taken since; whatever arrives from now on sets it again under this lock.
    queue->wake.reset();
  }
  objects[count] = &queue->wake;
  const machine::Ticks deadline = milliseconds == INFINITE
                                      ? machine::kNoDeadline
                                      : machine::Clock::deadlineAfter(milliseconds * machine::kTicksPerMillisecond);
  const machine::WaitResult result =
      machine::wait(std::span(objects.data(), count + 1), machine::WaitType::Any, deadline);
  switch (result.status) {
    case machine::WaitStatus::Signalled:
      return WAIT_OBJECT_0 + result.index;
    case machine::WaitStatus::Abandoned:
      return WAIT_ABANDONED_0 + result.index;
    case machine::WaitStatus::Timeout:
      return WAIT_TIMEOUT;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
}
