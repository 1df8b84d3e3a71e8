// Internal: the message queue of one machine thread. Its fields are guarded by the window lock; wake is set
// whenever something arrives, and a waiting thread checks the queue before it waits again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "machine/Clock.h"
#include "machine/Event.h"
#include "win32/Messages.h"

namespace win32 {

// A message sent from another thread, answered by the queue's thread.
struct SentMessage {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  machine::Event done{machine::Event::Reset::Manual, false};
};

struct MessageQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  bool failNextGet = false;
  machine::Event wake{machine::Event::Reset::Automatic, false};
};

// The queue of thread threadId, made on first use; call under the window lock.
std::shared_ptr<MessageQueue> queueOf(DWORD threadId);
std::shared_ptr<MessageQueue> currentQueue();

// Calls the window's procedure on the calling thread; 0 for a window that is gone.
LRESULT callWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Answers every message sent to the calling thread so far.
void answerSentMessages(MessageQueue& queue);
// SendMessageA with a deadline; false when the message was not answered (see WindowingTestHooks.h).
bool sendUntil(HWND window, UINT message, WPARAM wParam, LPARAM lParam, machine::Ticks deadline, LRESULT* result);

}  // namespace win32
