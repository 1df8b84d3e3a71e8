// Internal: the machine's windows and classes. The windows of a thread that ended are gone: lookups skip them and
// the next creation removes them. One lock guards every record here; it is never held while a window
// procedure runs or a thread waits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/WindowTypes.h"

namespace machine {
class Thread;
}

namespace win32 {

// State of a common control, kept with its window and changed under the window lock.
class ControlModel {
 public:
  virtual ~ControlModel() = default;
};

enum class ControlKind { None, Button, ComboBox, ProgressBar, Trackbar, TabControl };

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  DWORD processId = 0;  // 0: a system class, present in every process
  UINT style = 0;
  WNDPROC procedure = nullptr;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  ControlKind control = ControlKind::None;
  DWORD requiredInit = 0;  // the ICC_ bit that registers it in a process; 0: always there
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<const WindowClass> windowClass;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  WNDPROC procedure = nullptr;
  HWND parent = nullptr;
  HWND owner = nullptr;
  HINSTANCE instance = nullptr;
  RECT rect{};
  std::vector<std::uint8_t> extra;
  HFONT font = nullptr;
  RECT invalid{};
  bool erase = false;
  std::uint64_t zOrder = 0;
  DWORD threadId = 0;
  std::weak_ptr<machine::Thread> thread;
  std::unique_ptr<ControlModel> control;
  bool destroying = false;
};

class WindowTable {
 public:
  static WindowTable& instance();

  std::mutex& lock() { return mLock; }

  // Under the lock:
  HWND insert(std::shared_ptr<Window> window);
  Window* find(HWND handle);
  void remove(HWND handle);
  std::vector<Window*> windows();
  std::uint64_t nextZOrder() { return ++mZOrder; }

  std::shared_ptr<const WindowClass> findClass(LPCSTR name, HINSTANCE instance, DWORD processId);
  std::vector<std::shared_ptr<const WindowClass>>& classes() { return mClasses; }
  ATOM nextAtom() { return mNextAtom++; }
  // The ICC_ bits initialised in a process.
  DWORD& commonControls(DWORD processId) { return mCommonControls[processId]; }

  HWND foreground = nullptr;
  HWND focus = nullptr;

 private:
  WindowTable();

  std::mutex mLock;
  std::map<std::uintptr_t, std::shared_ptr<Window>> mWindows;
  std::uintptr_t mNextHandle = 0x10010;
  std::uint64_t mZOrder = 0;
  std::vector<std::shared_ptr<const WindowClass>> mClasses;
  ATOM mNextAtom = 0xC000;
  std::map<DWORD, DWORD> mCommonControls;
};

// The window, or null with ERROR_INVALID_WINDOW_HANDLE; call under the lock.
Window* findWindowOrFail(HWND handle);
// Case-insensitive equality of class names.
bool sameClassName(const std::string& a, LPCSTR b);

// The system class table (in CommonControls.cpp).
std::vector<std::shared_ptr<const WindowClass>> systemClasses();
std::unique_ptr<ControlModel> makeControlModel(ControlKind kind);

// The frame insets of a window of these styles: left, top, right, bottom.
RECT frameOf(DWORD style, DWORD exStyle);

}  // namespace win32
