/*
 * Keeps the keyboard and cursor state and answers for the foreground and focus windows. Keys and
 * cursor live in InputState under its own lock, while the two windows are fields of the
 * WindowTable under the window lock; no function here holds both. The functions in win32 let tests
 * set what the API functions read.
 */
#include "win32/Input.h"

#include <array>
#include <atomic>
#include <mutex>

#include "WindowTable.h"
#include "win32/Errors.h"
#include "win32/WindowErrors.h"
#include "win32/WindowingTestHooks.h"

namespace {

constexpr std::array<WORD, 8> kSystemCursors{32512, 32513, 32514, 32515, 32642, 32643, 32644, 32645};

// A system cursor's handle points at its entry in kSystemCursors.
HCURSOR cursorHandle(std::size_t index) {
  // The address serves only as an identity and must not be written through, as the array is
  // constant.
  return reinterpret_cast<HCURSOR>(const_cast<WORD*>(&kSystemCursors[index]));
}

struct InputState {
  std::mutex lock;
  std::array<SHORT, 256> keys{};
  HCURSOR cursor = nullptr;
};

InputState& input() {
  static InputState state;
  return state;
}

}  // namespace

SHORT GetKeyState(int virtualKey) {
  InputState& state = input();
  std::lock_guard held(state.lock);
  // The mask keeps the index within the 256 entries for any argument: 0x141 reads key 0x41.
  return state.keys[static_cast<std::size_t>(virtualKey) & 0xFF];
}

HWND GetForegroundWindow() {
  std::lock_guard held(win32::WindowTable::instance().lock());
  return win32::WindowTable::instance().foreground;
}

HWND GetFocus() {
  std::lock_guard held(win32::WindowTable::instance().lock());
  return win32::WindowTable::instance().focus;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  // Only numbered system cursors exist: 32513 gives the address of entry 1, and a null name counts
  // as number 0 and is not found.
  if (instance == nullptr && IS_INTRESOURCE(name)) {
    const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    for (std::size_t i = 0; i < kSystemCursors.size(); ++i) {
      if (kSystemCursors[i] == id) {
        return cursorHandle(i);
      }
    }
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  InputState& state = input();
  std::lock_guard held(state.lock);
  const HCURSOR previous = state.cursor;
  // Any value is stored unchecked, including null for no cursor.
  state.cursor = cursor;
  return previous;
}

namespace win32 {

void setKeyState(int virtualKey, bool down, bool toggled) {
  InputState& state = input();
  std::lock_guard held(state.lock);
  // Bit 15 makes the SHORT negative while the key is down, and bit 0 is the toggle: down and
  // toggled gives 0x8001.
  state.keys[static_cast<std::size_t>(virtualKey) & 0xFF] = static_cast<SHORT>((down ? 0x8000 : 0) | (toggled ? 1 : 0));
}

void clearKeyState() {
  InputState& state = input();
  std::lock_guard held(state.lock);
  state.keys.fill(0);
}

void setForegroundWindow(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  // A handle that is not in the table clears the foreground window instead of storing a dead
  // handle.
  WindowTable::instance().foreground = WindowTable::instance().find(window) != nullptr ? window : nullptr;
}

void setFocusWindow(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  WindowTable::instance().focus = WindowTable::instance().find(window) != nullptr ? window : nullptr;
}

WORD currentCursorId() {
  InputState& state = input();
  std::lock_guard held(state.lock);
  for (std::size_t i = 0; i < kSystemCursors.size(); ++i) {
    if (state.cursor == cursorHandle(i)) {
      return kSystemCursors[i];
    }
  }
  // Reached when no cursor is set or the handle is not a system cursor's.
  return 0;
}

}  // namespace win32
