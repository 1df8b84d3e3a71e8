/*
 * Implements posting, fetching, translating and default handling of window messages on top of the
 * per-thread queues. A posted message waits in its thread's queue until GetMessageA or
 * PeekMessageA takes it, and DispatchMessageA then hands it to the window's procedure. Both
 * fetching calls first answer messages sent from other threads, then look for posted ones, and
 * report quit last. Queue contents are read and changed under the window lock, which is not held
 * while sent messages are answered or while GetMessageA waits.
 */
#include "win32/Messages.h"

#include <algorithm>
#include <cstring>

#include "MessageQueue.h"
#include "WindowTable.h"
#include "machine/Clock.h"
#include "machine/Wait.h"
#include "win32/Errors.h"
#include "win32/Input.h"
#include "win32/Threads.h"
#include "win32/UserWindows.h"
#include "win32/WindowErrors.h"

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

DWORD messageTime() {
  return static_cast<DWORD>(machine::Clock::now() / machine::kTicksPerMillisecond);
}

// A null window accepts messages for any window and for none, while kThreadMessagesOnly accepts
// just those without a window. The range is inclusive and is ignored only when both ends are 0;
// first 5 with last 0 matches nothing.
bool passesFilter(const MSG& message, HWND window, UINT first, UINT last) {
  if (window == kThreadMessagesOnly ? message.hwnd != nullptr : (window != nullptr && message.hwnd != window)) {
    return false;
  }
  return (first == 0 && last == 0) || (message.message >= first && message.message <= last);
}

enum class Taken { Nothing, Message, Quit };

// Under the window lock: the first queued message that passes the filter, then the quit flag.
Taken takeMessage(win32::MessageQueue& queue, MSG* out, HWND window, UINT first, UINT last, bool remove) {
  // Messages that fail the filter are skipped and keep their place and order.
  const auto found = std::find_if(queue.posted.begin(), queue.posted.end(),
                                  [&](const MSG& message) { return passesFilter(message, window, first, last); });
  if (found != queue.posted.end()) {
    *out = *found;
    if (remove) {
      queue.posted.erase(found);
    }
    // A WM_QUIT that was posted like any other message ends the loop just as the quit flag does.
    return out->message == WM_QUIT ? Taken::Quit : Taken::Message;
  }
  // Reached when no posted message passes, so work already queued is delivered before quit. The
  // filter does not apply to the flag: quit is reported even for a narrow range.
  if (queue.quit) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, messageTime(), POINT{0, 0}};
    if (remove) {
      queue.quit = false;
    }
    return Taken::Quit;
  }
  return Taken::Nothing;
}

bool validFilter(HWND window) {
  std::lock_guard held(win32::WindowTable::instance().lock());
  return window == nullptr || window == kThreadMessagesOnly || win32::findWindowOrFail(window) != nullptr;
}

// For these keys the virtual key code equals the ASCII character, which lets TranslateMessage use
// the code as the character.
bool isTranslatedKey(WPARAM key) {
  return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || key == VK_SPACE || key == VK_RETURN ||
         key == VK_ESCAPE || key == VK_BACK;
}

}  // namespace

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The outcome is dropped: sendUntil zeroes result first, so an unanswered message gives 0, just
  // like a procedure that returns 0.
  win32::sendUntil(window, message, wParam, lParam, machine::kNoDeadline, &result);
  return result;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard held(win32::WindowTable::instance().lock());
  // Without a window the message goes to the caller's own queue.
  DWORD threadId = GetCurrentThreadId();
  if (window != nullptr) {
    const win32::Window* const target = win32::findWindowOrFail(window);
    if (target == nullptr) {
      return FALSE;
    }
    threadId = target->threadId;
  }
  const std::shared_ptr<win32::MessageQueue> queue = win32::queueOf(threadId);
  queue->posted.push_back(MSG{window, message, wParam, lParam, messageTime(), POINT{0, 0}});
  queue->wake.set();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard held(win32::WindowTable::instance().lock());
  const std::shared_ptr<win32::MessageQueue> queue = win32::currentQueue();
  // A flag rather than a queued message: a second call before it is fetched just replaces the exit
  // code.
  queue->quit = true;
  queue->quitCode = exitCode;
  queue->wake.set();
}

BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!validFilter(window)) {
    return -1;
  }
  std::shared_ptr<win32::MessageQueue> queue;
  {
    std::lock_guard held(win32::WindowTable::instance().lock());
    queue = win32::currentQueue();
  }
  for (;;) {
    // Repeated after each wake and outside the lock, since the wake may mean a sent message and
    // its procedure can take the lock itself.
    win32::answerSentMessages(*queue);
    {
      std::lock_guard held(win32::WindowTable::instance().lock());
      if (queue->failNextGet) {
        // Cleared as it is used, so one request fails exactly one call.
        queue->failNextGet = false;
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
      }
      switch (takeMessage(*queue, message, window, first, last, true)) {
        case Taken::Message:
          return TRUE;
        case Taken::Quit:
          return FALSE;
        case Taken::Nothing:
          break;
      }
    }
    // Something that arrives after the lock was released has already set wake, so this wait
    // returns at once and the loop looks again.
    machine::wait(queue->wake, machine::kNoDeadline);
  }
}

BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT removeFlags) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!validFilter(window)) {
    return FALSE;
  }
  std::shared_ptr<win32::MessageQueue> queue;
  {
    std::lock_guard held(win32::WindowTable::instance().lock());
    queue = win32::currentQueue();
  }
  win32::answerSentMessages(*queue);
  std::lock_guard held(win32::WindowTable::instance().lock());
  // Without PM_REMOVE both a posted message and the quit flag stay for the next call.
  return takeMessage(*queue, message, window, first, last, (removeFlags & PM_REMOVE) != 0) != Taken::Nothing;
}

BOOL TranslateMessage(const MSG* message) {
  if (message == nullptr || message->message != WM_KEYDOWN || !isTranslatedKey(message->wParam)) {
    return FALSE;
  }
  WPARAM character = message->wParam;
  // GetKeyState is negative while the key is down. With Shift up, 'A' (65) becomes 65 + 32 = 97,
  // 'a'; digits and control keys pass through unchanged.
  if (character >= 'A' && character <= 'Z' && GetKeyState(VK_SHIFT) >= 0) {
    character += 'a' - 'A';
  }
  // The character joins the end of the posted messages, behind anything already waiting.
  return PostMessageA(message->hwnd, WM_CHAR, character, message->lParam);
}

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) {
    return 0;
  }
  return win32::callWindow(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // These cases finish before the window lock is taken below; DestroyWindow sends messages whose
  // procedures may need that lock.
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
    case WM_DEVICECHANGE:
      return TRUE;
    default:
      break;
  }
  std::lock_guard held(win32::WindowTable::instance().lock());
  win32::Window* const target = win32::findWindowOrFail(window);
  if (target == nullptr) {
    return 0;
  }
  switch (message) {
    case WM_SETTEXT:
      target->text = lParam != 0 ? reinterpret_cast<LPCSTR>(lParam) : "";
      return TRUE;
    case WM_GETTEXT: {
      if (wParam == 0 || lParam == 0) {
        return 0;
      }
      // wParam counts the terminator too: "Hello" with wParam 4 copies "Hel", ends it with a zero
      // and returns 3. The check for 0 above keeps wParam - 1 from wrapping around.
      const std::size_t copied = std::min<std::size_t>(target->text.size(), wParam - 1);
      auto* const out = reinterpret_cast<char*>(lParam);
      std::memcpy(out, target->text.data(), copied);
      out[copied] = '\0';
      return static_cast<LRESULT>(copied);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(target->text.size());
    case WM_SETFONT:
      target->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(target->font);
    default:
      return 0;
  }
}

LRESULT DefDlgProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure != nullptr ? procedure(window, message, wParam, lParam) : 0;
}
