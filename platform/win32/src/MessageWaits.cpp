#include <memory>

#include "MessageQueue.h"
#include "WaitObjects.h"
#include "WindowTable.h"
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
  win32::WaitObjects objects;
  if (!objects.lookUp(handles, count)) {
    return WAIT_FAILED;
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
  objects.add(queue->wake);
  return win32::waitResult(
      machine::wait(objects.objects(), machine::WaitType::Any, win32::deadlineAfterMs(milliseconds)));
}
