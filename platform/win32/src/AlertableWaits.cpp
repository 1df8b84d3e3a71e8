/*
 * Queues APCs per target thread and runs them on that thread when it enters or sits in an
 * alertable wait. QueueUserAPC appends to the target's queue and then alerts it;
 * WaitForSingleObjectEx drains the calling thread's queue and reports WAIT_IO_COMPLETION if
 * anything ran. The queues are shared by all threads under one lock, which is not held while an
 * APC runs.
 */
#include "win32/AlertableWaits.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "HandleLookup.h"
#include "WaitObjects.h"
#include "machine/Thread.h"

namespace {

struct Apc {
  PAPCFUNC function;
  ULONG_PTR parameter;
};

struct ApcQueues {
  std::mutex lock;
  std::map<std::uint32_t, std::deque<Apc>> byThread;
};

ApcQueues& queues() {
  // Allocated once and never deleted, so the queues stay usable while other static objects are
  // destroyed at exit.
  static auto* const shared = new ApcQueues;
  return *shared;
}

// Runs the APCs queued to the calling thread, oldest first; false when there were none.
bool deliverApcs() {
  const std::uint32_t self = machine::Thread::current().id();
  bool delivered = false;
  for (;;) {
    Apc apc{};
    {
      ApcQueues& all = queues();
      std::lock_guard guard(all.lock);
      const auto found = all.byThread.find(self);
      if (found == all.byThread.end()) {
        return delivered;
      }
      apc = found->second.front();
      found->second.pop_front();
      if (found->second.empty()) {
        all.byThread.erase(found);
      }
    }
    // Called after the guard's scope has ended, so an APC may itself call QueueUserAPC; one it
    // queues to its own thread runs in a later turn of this loop.
    apc.function(apc.parameter);
    delivered = true;
  }
}

}  // namespace

DWORD QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
  const auto thread = win32::lookupHandleAs<machine::Thread>(hThread);
  if (!thread) {
    return 0;
  }
  if (pfnAPC == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  {
    ApcQueues& all = queues();
    std::lock_guard guard(all.lock);
    all.byThread[thread->id()].push_back({pfnAPC, dwData});
  }
  // The alert follows the push, so a thread woken by it finds the APC in its queue.
  thread->alert(machine::WaitStatus::UserApc);
  return 1;
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  if (!bAlertable) {
    return WaitForSingleObject(hHandle, dwMilliseconds);
  }
  // APCs already pending end the call before the handle is even looked up.
  if (deliverApcs()) {
    return WAIT_IO_COMPLETION;
  }
  const auto object = win32::lookupHandleAs<machine::Waitable>(hHandle);
  if (!object) {
    return WAIT_FAILED;
  }
  // Fixed once before the loop, so waiting again after a stale alert does not lengthen the
  // timeout.
  const machine::Ticks deadline = win32::deadlineAfterMs(dwMilliseconds);
  for (;;) {
    const machine::WaitResult result = machine::wait(*object, deadline, true);
    switch (result.status) {
      case machine::WaitStatus::Signalled:
        return WAIT_OBJECT_0;
      case machine::WaitStatus::Abandoned:
        return WAIT_ABANDONED_0;
      case machine::WaitStatus::Timeout:
        return WAIT_TIMEOUT;
      case machine::WaitStatus::Alerted:
      case machine::WaitStatus::UserApc:
        // An alert left over from APCs already delivered ends no wait.
        if (deliverApcs()) {
          return WAIT_IO_COMPLETION;
        }
        break;
      case machine::WaitStatus::Invalid:
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
  }
}
