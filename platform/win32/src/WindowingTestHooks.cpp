/*
 * Gives tests a view of the window table: the state of one window, or the list of top-level ones.
 * It also sets a failure flag on the current message queue and sends a message with a time limit.
 * The table reads and the flag change hold the window lock. The send does not take it here, since
 * no window procedure may run under that lock.
 */
#include "win32/WindowingTestHooks.h"

#include "MessageQueue.h"
#include "WindowTable.h"
#include "win32/UserWindows.h"

namespace win32 {

WindowSnapshot windowSnapshot(HWND handle) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const window = WindowTable::instance().find(handle);
  if (window == nullptr) {
    // An unknown handle, or one whose thread has ended, gives an empty snapshot instead of an
    // error.
    return {};
  }
  return WindowSnapshot{true,
                        window->windowClass->name,
                        window->text,
                        window->style,
                        window->exStyle,
                        window->id,
                        window->userData,
                        window->parent,
                        window->owner,
                        window->instance,
                        window->rect,
                        window->font,
                        window->invalid,
                        window->erase,
                        window->zOrder,
                        window->threadId};
}

void failNextGetMessage() {
  std::lock_guard held(WindowTable::instance().lock());
  currentQueue()->failNextGet = true;
}

bool sendMessageWithin(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t milliseconds,
                       LRESULT* result) {
  // Takes the answer when the caller passes no result, so sendUntil gets a valid pointer either
  // way.
  LRESULT ignored = 0;
  return sendUntil(
      window, message, wParam, lParam,
      machine::Clock::deadlineAfter(static_cast<machine::Ticks>(milliseconds) * machine::kTicksPerMillisecond),
      result != nullptr ? result : &ignored);
}

std::vector<HWND> topLevelWindows() {
  std::lock_guard held(WindowTable::instance().lock());
  std::vector<HWND> found;
  for (const Window* window : WindowTable::instance().windows()) {
    // A window being destroyed can still be in the table, so it is filtered out here.
    if ((window->style & WS_CHILD) == 0 && !window->destroying) {
      found.push_back(window->handle);
    }
  }
  return found;
}

}  // namespace win32
