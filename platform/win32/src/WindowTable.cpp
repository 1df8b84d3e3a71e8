/*
 * Holds the windows and window classes that the window functions share, and the rules for frame
 * sizes. A window counts as existing only while its thread runs: lookups and listings pass over
 * windows of ended threads, and insert clears them out. The table takes no lock itself, so callers
 * must hold lock() around a call and for as long as they use a returned Window pointer.
 */
#include "WindowTable.h"

#include <strings.h>
#include <cstring>

#include "machine/Thread.h"
#include "win32/Errors.h"
#include "win32/UserWindows.h"
#include "win32/WindowErrors.h"

namespace win32 {

WindowTable& WindowTable::instance() {
  static WindowTable table;
  return table;
}

WindowTable::WindowTable() : mClasses(systemClasses()) {}

namespace {

bool threadEnded(const Window& window) {
  const std::shared_ptr<machine::Thread> thread = window.thread.lock();
  return !thread || thread->hasEnded();
}

}  // namespace

HWND WindowTable::insert(std::shared_ptr<Window> window) {
  // Windows left behind by ended threads are dropped here, so they do not pile up as new ones are
  // made.
  std::erase_if(mWindows, [](const auto& entry) { return threadEnded(*entry.second); });
  const auto handle = reinterpret_cast<HWND>(mNextHandle);
  // The counter moves on with each insertion and removal does not set it back, so an old handle
  // does not come to name a newer window.
  mNextHandle += 2;
  window->handle = handle;
  mWindows.emplace(reinterpret_cast<std::uintptr_t>(handle), std::move(window));
  return handle;
}

Window* WindowTable::find(HWND handle) {
  const auto found = mWindows.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == mWindows.end() || threadEnded(*found->second) ? nullptr : found->second.get();
}

void WindowTable::remove(HWND handle) {
  mWindows.erase(reinterpret_cast<std::uintptr_t>(handle));
  // Without this, foreground and focus would go on naming a removed window.
  if (foreground == handle) {
    foreground = nullptr;
  }
  if (focus == handle) {
    focus = nullptr;
  }
}

std::vector<Window*> WindowTable::windows() {
  std::vector<Window*> all;
  all.reserve(mWindows.size());
  for (auto& [key, window] : mWindows) {
    if (!threadEnded(*window)) {
      all.push_back(window.get());
    }
  }
  return all;
}

std::shared_ptr<const WindowClass> WindowTable::findClass(LPCSTR name, HINSTANCE instance, DWORD processId) {
  if (name == nullptr) {
    return nullptr;
  }
  const bool byAtom = IS_INTRESOURCE(name);
  const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  const auto matches = [&](const WindowClass& candidate) {
    return byAtom ? candidate.atom == atom : sameClassName(candidate.name, name);
  };
  // Classes of the process itself come first, so it can register one with the name of a system
  // class and get its own. System classes have process id 0 and match whatever the instance.
  for (const auto& candidate : mClasses) {
    if (candidate->processId == processId && candidate->instance == instance && matches(*candidate)) {
      return candidate;
    }
  }
  for (const auto& candidate : mClasses) {
    // A class with requiredInit set is found only if the process has at least one of those bits in
    // commonControls; 0 asks for none.
    if (candidate->processId == 0 && matches(*candidate) &&
        (candidate->requiredInit == 0 || (commonControls(processId) & candidate->requiredInit) != 0)) {
      return candidate;
    }
  }
  return nullptr;
}

Window* findWindowOrFail(HWND handle) {
  Window* const window = WindowTable::instance().find(handle);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  }
  return window;
}

bool sameClassName(const std::string& a, LPCSTR b) {
  // An atom is not a readable address, so it is ruled out before strcasecmp reads the text.
  return b != nullptr && !IS_INTRESOURCE(b) && strcasecmp(a.c_str(), b) == 0;
}

RECT frameOf(DWORD style, DWORD exStyle) {
  if ((style & WS_CHILD) != 0) {
    return (style & WS_BORDER) != 0 ? RECT{1, 1, 1, 1} : RECT{0, 0, 0, 0};
  }
  // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared: a popup
  // with just a border gets the thin frame.
  if ((style & WS_POPUP) != 0 && (style & WS_CAPTION) != WS_CAPTION) {
    return (style & WS_BORDER) != 0 ? RECT{1, 1, 1, 1} : RECT{0, 0, 0, 0};
  }
  // The caption adds to the top edge alone: 4 + 24 = 28, or 4 + 18 = 22 for a tool window.
  const LONG caption = (exStyle & WS_EX_TOOLWINDOW) != 0 ? 18 : 24;
  return RECT{4, 4 + caption, 4, 4};
}

}  // namespace win32
