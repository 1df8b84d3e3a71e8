/*
 * Creates, destroys, queries and changes windows kept as Window records in one shared WindowTable.
 * The functions take the table's lock to look a handle up and to read or change its record, and
 * let it go before a message is sent, so that a window procedure can itself call back into them.
 * Creation builds the record, inserts it and then sends WM_CREATE; destruction marks a whole tree,
 * sends WM_DESTROY and then removes the records. Showing and enabling are changes to style bits,
 * followed by a message if the state changed.
 */
#include "win32/UserWindows.h"

#include <cstring>

#include "DeviceChangeBroadcast.h"
#include "MessageQueue.h"
#include "WindowTable.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "win32/DeviceIo.h"
#include "win32/Errors.h"
#include "win32/Messages.h"
#include "win32/Threads.h"
#include "win32/WindowErrors.h"

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

using win32::Window;
using win32::WindowTable;

// Under the lock: the new window, or null with the last error set.
std::shared_ptr<Window> makeWindow(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, RECT rect,
                                   HWND parent, HMENU menu, HINSTANCE instance) {
  WindowTable& table = WindowTable::instance();
  const auto windowClass = table.findClass(className, instance, machine::Process::current().id());
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // WS_CHILD decides how parent and menu are read below: a child needs a parent, and its menu
  // argument is its numeric id. Without WS_CHILD the parent argument names an owner and may be
  // null.
  const bool child = (style & WS_CHILD) != 0;
  if (child && parent == nullptr) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  // findWindowOrFail has already set ERROR_INVALID_WINDOW_HANDLE when it returns null.
  if (parent != nullptr && win32::findWindowOrFail(parent) == nullptr) {
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  window->windowClass = windowClass;
  window->text = windowName != nullptr ? windowName : "";
  window->style = style;
  window->exStyle = exStyle;
  window->id = child ? reinterpret_cast<LONG_PTR>(menu) : 0;
  window->procedure = windowClass->procedure;
  // At most one of parent and owner is set. Code that looks for top-level windows relies on their
  // parent being null.
  window->parent = child ? parent : nullptr;
  window->owner = child ? nullptr : parent;
  window->instance = instance;
  window->rect = rect;
  // The extra bytes start as zeros, and their number is fixed here by the class; readWindowLong
  // and writeWindowLong check offsets against this size.
  window->extra.assign(static_cast<std::size_t>(windowClass->windowExtra), 0);
  window->zOrder = table.nextZOrder();
  window->threadId = GetCurrentThreadId();
  // The table looks at this thread to decide whether the window still exists: once the thread has
  // ended, find no longer returns the window.
  window->thread = machine::Thread::current().shared_from_this();
  window->control = win32::makeControlModel(windowClass->control);
  return window;
}

// Turns the creation arguments into a rectangle. CW_USEDEFAULT in x also replaces y, and in width
// also replaces height, whatever those hold: x = CW_USEDEFAULT, y = 50, width = 100, height = 20
// gives {0, 0, 100, 20}.
RECT placement(int x, int y, int width, int height) {
  if (x == CW_USEDEFAULT) {
    x = 0;
    y = 0;
  }
  if (width == CW_USEDEFAULT) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  // A negative size becomes 0, so that right and bottom do not fall before left and top.
  width = width < 0 ? 0 : width;
  height = height < 0 ? 0 : height;
  return RECT{x, y, x + width, y + height};
}

// Under the lock: window and its descendants, parents first.
void collectTree(HWND window, std::vector<HWND>& out) {
  // Adding the window before recursing puts a parent ahead of its descendants; DestroyWindow
  // depends on that order. The walk follows parent links, not owner links.
  out.push_back(window);
  for (const Window* candidate : WindowTable::instance().windows()) {
    if (candidate->parent == window) {
      collectTree(candidate->handle, out);
    }
  }
}

// Named fields are chosen by their GWL and GWLP constants; another index is a byte offset into the
// window's extra bytes. Returns false, with value untouched, if the index fits neither.
bool readWindowLong(const Window& window, int index, LONG_PTR* value) {
  switch (index) {
    case GWLP_WNDPROC:
      *value = reinterpret_cast<LONG_PTR>(window.procedure);
      return true;
    case GWLP_HINSTANCE:
      *value = reinterpret_cast<LONG_PTR>(window.instance);
      return true;
    case GWLP_HWNDPARENT:
      *value = reinterpret_cast<LONG_PTR>(window.parent != nullptr ? window.parent : window.owner);
      return true;
    case GWLP_ID:
      *value = window.id;
      return true;
    // The cast to LONG keeps the sign, so a style with its top bit set reads as a negative
    // LONG_PTR.
    case GWL_STYLE:
      *value = static_cast<LONG>(window.style);
      return true;
    case GWL_EXSTYLE:
      *value = static_cast<LONG>(window.exStyle);
      return true;
    case GWLP_USERDATA:
      *value = window.userData;
      return true;
    default:
      break;
  }
  // The negative test must come first, since the cast would turn a negative index into a huge one.
  // With an 8-byte LONG_PTR and 16 extra bytes, offset 8 is the last that fits and 9 is refused.
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > window.extra.size()) {
    return false;
  }
  // The offset need not be aligned for a LONG_PTR, hence a byte copy and not a pointer cast.
  std::memcpy(value, window.extra.data() + index, sizeof(LONG_PTR));
  return true;
}

bool writeWindowLong(Window& window, int index, LONG_PTR value) {
  switch (index) {
    case GWLP_WNDPROC:
      window.procedure = reinterpret_cast<WNDPROC>(value);
      return true;
    case GWLP_HINSTANCE:
      window.instance = reinterpret_cast<HINSTANCE>(value);
      return true;
    case GWLP_HWNDPARENT:
      // Here the value is an owner, which a window with a parent does not have; for such a window
      // the links stay as they are.
      if (window.parent == nullptr) {
        window.owner = reinterpret_cast<HWND>(value);
      }
      return true;
    case GWLP_ID:
      window.id = value;
      return true;
    case GWL_STYLE:
      window.style = static_cast<DWORD>(value);
      return true;
    case GWL_EXSTYLE:
      window.exStyle = static_cast<DWORD>(value);
      return true;
    case GWLP_USERDATA:
      window.userData = value;
      return true;
    default:
      break;
  }
  if (index < 0 || static_cast<std::size_t>(index) + sizeof(LONG_PTR) > window.extra.size()) {
    return false;
  }
  std::memcpy(window.extra.data() + index, &value, sizeof(LONG_PTR));
  return true;
}

// Sets or clears style bits of a window; returns whether they were all set before, or -1 for no window.
int changeStyle(HWND handle, DWORD bits, bool set) {
  std::lock_guard held(WindowTable::instance().lock());
  Window* const window = win32::findWindowOrFail(handle);
  if (window == nullptr) {
    return -1;
  }
  const bool before = (window->style & bits) == bits;
  window->style = set ? (window->style | bits) : (window->style & ~bits);
  return before ? 1 : 0;
}

}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  HWND handle = nullptr;
  {
    // This scope ends the lock before WM_CREATE is sent. The record is already in the table by
    // then, so the procedure can use its new handle during creation.
    std::lock_guard held(WindowTable::instance().lock());
    std::shared_ptr<Window> window =
        makeWindow(exStyle, className, windowName, style, placement(x, y, width, height), parent, menu, instance);
    if (!window) {
      return nullptr;
    }
    handle = WindowTable::instance().insert(std::move(window));
  }
  if ((style & WS_CHILD) == 0) {
    win32::startDeviceChangeBroadcasts();
  }
  // Worked out again from the same arguments, this equals the stored rectangle. The procedure thus
  // sees real numbers in place of CW_USEDEFAULT: a default width arrives as 640 and the height as
  // 480.
  const RECT rect = placement(x, y, width, height);
  CREATESTRUCTA create{parameter,
                       instance,
                       menu,
                       parent,
                       static_cast<int>(rect.bottom - rect.top),
                       static_cast<int>(rect.right - rect.left),
                       static_cast<int>(rect.top),
                       static_cast<int>(rect.left),
                       static_cast<LONG>(style),
                       windowName,
                       className,
                       exStyle};
  // A procedure refuses creation by answering -1. The error is set after DestroyWindow, because
  // the WM_DESTROY handlers it runs could change the last error.
  if (win32::callWindow(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle;
}

// Works in three steps: mark the tree under the lock, send WM_DESTROY without it, then remove the
// records under it again. During the messages the handles can still be looked up.
BOOL DestroyWindow(HWND window) {
  std::vector<HWND> tree;
  {
    std::lock_guard held(WindowTable::instance().lock());
    Window* const target = win32::findWindowOrFail(window);
    if (target == nullptr) {
      return FALSE;
    }
    // A window can be destroyed only by the thread that created it.
    if (target->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A WM_DESTROY handler may call DestroyWindow on a window of the same tree; the mark makes
    // that nested call succeed without sending the messages twice.
    if (target->destroying) {
      return TRUE;
    }
    collectTree(window, tree);
    // The entire tree is marked before the first message, which also hides it from FindWindowA and
    // FindWindowExA while handlers run.
    for (HWND handle : tree) {
      WindowTable::instance().find(handle)->destroying = true;
    }
  }
  for (HWND handle : tree) {
    win32::callWindow(handle, WM_DESTROY, 0, 0);
  }
  std::lock_guard held(WindowTable::instance().lock());
  // Going backwards removes children before their parents, so no record is left pointing to a
  // parent already removed by this loop.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    WindowTable::instance().remove(*it);
  }
  return TRUE;
}

// A window that is being destroyed still counts until its record is removed. The last error is
// left alone.
BOOL IsWindow(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  return WindowTable::instance().find(window) != nullptr ? TRUE : FALSE;
}

// A result of 0 can be a stored zero or a failure. The last error is set on failure but not
// cleared on success, so a caller that must tell them apart has to clear it first.
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const target = win32::findWindowOrFail(window);
  LONG_PTR value = 0;
  if (target != nullptr && !readWindowLong(*target, index, &value)) {
    SetLastError(ERROR_INVALID_INDEX);
  }
  return value;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  std::lock_guard held(WindowTable::instance().lock());
  Window* const target = win32::findWindowOrFail(window);
  LONG_PTR previous = 0;
  if (target == nullptr) {
    return 0;
  }
  // Reading first supplies the result and rejects a bad index before anything is written. As both
  // functions accept the same indices, a failure leaves the window unchanged.
  if (!readWindowLong(*target, index, &previous) || !writeWindowLong(*target, index, value)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return previous;
}

int GetWindowTextA(HWND window, LPSTR text, int maxCount) {
  if (text == nullptr || maxCount <= 0) {
    return 0;
  }
  // The buffer is emptied first, so a bad window handle leaves the caller with an empty string and
  // not with old contents.
  text[0] = '\0';
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(
      SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthA(HWND window) {
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Null text is sent as an empty string, so a WM_SETTEXT handler gets a readable pointer from
  // this call.
  return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : "")) != 0 ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const target = win32::findWindowOrFail(window);
  if (target == nullptr) {
    return nullptr;
  }
  if (target->parent != nullptr) {
    return target->parent;
  }
  // An owner is reported for WS_POPUP windows alone; an owned window without that style gives
  // null, and the last error stays as it was.
  return (target->style & WS_POPUP) != 0 ? target->owner : nullptr;
}

// Considers top-level windows not being destroyed and returns the first match. A null class or
// title matches anything. Class names are compared without regard to case, titles exactly.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  std::lock_guard held(WindowTable::instance().lock());
  for (const Window* window : WindowTable::instance().windows()) {
    if (window->parent != nullptr || window->destroying) {
      continue;
    }
    // className may carry an atom in place of a pointer. sameClassName refuses such a value
    // without reading through it, and the atom comparison then decides.
    const bool classMatches = className == nullptr || win32::sameClassName(window->windowClass->name, className) ||
                              (IS_INTRESOURCE(className) &&
                               window->windowClass->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className)));
    if (classMatches && (windowName == nullptr || window->text == windowName)) {
      return window->handle;
    }
  }
  return nullptr;
}

BOOL ShowWindow(HWND window, int command) {
  const bool show = command != SW_HIDE;
  const int before = changeStyle(window, WS_VISIBLE, show);
  if (before < 0) {
    return FALSE;
  }
  // WM_SHOWWINDOW goes out only on a real change. Hiding a hidden window gives before = 0 and show
  // = false: no message, and FALSE as the earlier state.
  if ((before == 1) != show) {
    SendMessageA(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  }
  return before == 1 ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* target = WindowTable::instance().find(window);
  if (target == nullptr) {
    return FALSE;
  }
  // A window is visible only if its ancestors are too, so one hidden parent hides its descendants.
  // The walk ends when the parent lookup finds no window.
  for (; target != nullptr; target = WindowTable::instance().find(target->parent)) {
    if ((target->style & WS_VISIBLE) == 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  // The style bit means disabled, so the sense is reversed: enabling clears it. The result
  // likewise tells whether the window was disabled before, not whether the call succeeded.
  const int wasDisabled = changeStyle(window, WS_DISABLED, enable == FALSE);
  if (wasDisabled < 0) {
    return FALSE;
  }
  // True when the state flips: disabled and now enabled, or enabled and now disabled.
  if ((wasDisabled == 1) == (enable != FALSE)) {
    SendMessageA(window, WM_ENABLE, enable != FALSE ? TRUE : FALSE, 0);
  }
  return wasDisabled == 1 ? TRUE : FALSE;
}

// Looks at the window's own bit; unlike IsWindowVisible, it does not consult the parents.
BOOL IsWindowEnabled(HWND window) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const target = WindowTable::instance().find(window);
  return target != nullptr && (target->style & WS_DISABLED) == 0 ? TRUE : FALSE;
}
