/*
 * Carries messages between threads and runs window procedures on the thread that owns the window.
 * sendUntil calls the procedure directly for the caller's own window; otherwise it queues a shared
 * SentMessage, wakes the target thread and waits until answerSentMessages there stores the result
 * and sets done. While it waits it answers messages sent to its own thread, so two threads sending
 * to each other do not deadlock. The window lock guards the queues and is released before a
 * procedure is called.
 */
#include "MessageQueue.h"

#include <algorithm>
#include <array>
#include <map>

#include "WindowTable.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
#include "win32/Errors.h"
#include "win32/Threads.h"
#include "win32/WindowErrors.h"

namespace win32 {

std::shared_ptr<MessageQueue> queueOf(DWORD threadId) {
  // Never destroyed: a thread may still wait on its queue while the program exits.
  static auto* const queues = new std::map<DWORD, std::shared_ptr<MessageQueue>>;
  std::shared_ptr<MessageQueue>& queue = (*queues)[threadId];
  if (!queue) {
    queue = std::make_shared<MessageQueue>();
  }
  return queue;
}

std::shared_ptr<MessageQueue> currentQueue() {
  return queueOf(GetCurrentThreadId());
}

LRESULT callWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard held(WindowTable::instance().lock());
    const Window* const target = findWindowOrFail(window);
    if (target == nullptr) {
      return 0;
    }
    // Only read here and called after the lock is released, since a procedure may post, send or
    // look up windows, which takes the same lock.
    procedure = target->procedure;
  }
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}

void answerSentMessages(MessageQueue& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard held(WindowTable::instance().lock());
      if (queue.sent.empty()) {
        return;
      }
      sent = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    sent->result = callWindow(sent->window, sent->message, sent->wParam, sent->lParam);
    // Set after the result is stored, because the sender reads the result as soon as done is
    // signalled.
    sent->done.set();
  }
}

namespace {

// Takes sent back out of the target's queue; false when the target's thread took it already.
bool withdraw(MessageQueue& target, const std::shared_ptr<SentMessage>& sent) {
  std::lock_guard held(WindowTable::instance().lock());
  const auto found = std::find(target.sent.begin(), target.sent.end(), sent);
  if (found == target.sent.end()) {
    return false;
  }
  target.sent.erase(found);
  return true;
}

}  // namespace

bool sendUntil(HWND window, UINT message, WPARAM wParam, LPARAM lParam, machine::Ticks deadline, LRESULT* result) {
  *result = 0;
  std::shared_ptr<machine::Thread> thread;
  std::shared_ptr<MessageQueue> target;
  std::shared_ptr<MessageQueue> own;
  auto sent = std::make_shared<SentMessage>();
  {
    std::lock_guard held(WindowTable::instance().lock());
    const Window* const found = findWindowOrFail(window);
    if (found == nullptr) {
      return false;
    }
    if (found->threadId != GetCurrentThreadId()) {
      thread = found->thread.lock();
      // A thread that has ended can no longer answer, so nothing is queued for it.
      if (!thread || thread->hasEnded()) {
        return false;
      }
      target = queueOf(found->threadId);
      own = currentQueue();
      sent->window = window;
      sent->message = message;
      sent->wParam = wParam;
      sent->lParam = lParam;
      target->sent.push_back(sent);
      target->wake.set();
    }
  }
  if (!target) {
    *result = callWindow(window, message, wParam, lParam);
    return true;
  }
  bool taken = false;
  for (;;) {
    // Index 0 is the answer, 1 is something arriving for this thread, and 2 is the end of the
    // target thread.
    const std::array<machine::Waitable*, 3> objects{&sent->done, &own->wake, thread.get()};
    const machine::WaitResult waited =
        machine::wait(objects, machine::WaitType::Any, taken ? machine::kNoDeadline : deadline);
    if (waited.status == machine::WaitStatus::Signalled && waited.index == 0) {
      *result = sent->result;
      return true;
    }
    if (waited.status == machine::WaitStatus::Signalled && waited.index == 1) {
      // This wake may have been for a posted message instead; that one stays queued, and
      // GetMessageA looks at the queue before it waits.
      answerSentMessages(*own);
      continue;
    }
    // Still queued means no procedure has seen the message, so the send can be given up cleanly
    // whether the deadline passed or the thread ended.
    if (withdraw(*target, sent)) {
      return false;
    }
    if (waited.status == machine::WaitStatus::Signalled) {  // the thread ended after it took the message
      *result = sent->done.isSet() ? sent->result : 0;
      return sent->done.isSet();
    }
    // The deadline passed after the thread took the message: it may read the caller's data, so wait to the end.
    taken = true;
  }
}

}  // namespace win32
