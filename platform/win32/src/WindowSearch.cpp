/*
 * Searches the windows of one parent and finds the thread and process behind a window, holding the
 * table's lock throughout. A null parent selects top-level windows, whose stored parent is null.
 */
#include <mutex>

#include "WindowTable.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "win32/Errors.h"
#include "win32/UserWindows.h"
#include "win32/WindowErrors.h"

using win32::Window;
using win32::WindowTable;

namespace {

bool matches(const Window& window, LPCSTR className, LPCSTR windowName) {
  const bool classMatches = className == nullptr || win32::sameClassName(window.windowClass->name, className) ||
                            (IS_INTRESOURCE(className) &&
                             window.windowClass->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className)));
  return classMatches && (windowName == nullptr || window.text == windowName);
}

}  // namespace

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
  std::lock_guard held(WindowTable::instance().lock());
  if (parent != nullptr && win32::findWindowOrFail(parent) == nullptr) {
    return nullptr;
  }
  // With childAfter given, windows are passed over up to and including that one, and matching
  // starts at the next. Repeated calls can thus step through the matches by passing the last
  // result back.
  bool searching = childAfter == nullptr;
  for (const Window* window : WindowTable::instance().windows()) {
    if (window->parent != parent || window->destroying) {
      continue;
    }
    if (!searching) {
      searching = window->handle == childAfter;
      continue;
    }
    if (matches(*window, className, windowName)) {
      SetLastError(ERROR_SUCCESS);
      return window->handle;
    }
  }
  // If searching is still false, childAfter was not among the parent's windows, which is an error.
  // Otherwise nothing matched, and ERROR_SUCCESS tells the caller so.
  SetLastError(searching ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const found = win32::findWindowOrFail(window);  // skips windows whose thread has ended
  // The window does not keep its thread alive; the shared pointer taken here does, while its
  // process is read.
  const std::shared_ptr<machine::Thread> thread = found != nullptr ? found->thread.lock() : nullptr;
  if (!thread) {
    return 0;
  }
  if (processId != nullptr) {
    *processId = thread->process().id();
  }
  return found->threadId;
}
