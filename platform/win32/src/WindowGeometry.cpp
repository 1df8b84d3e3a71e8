/*
 * Moves, sizes and orders windows, reports their rectangles and gathers the area to be redrawn.
 * The functions work on the Window record under the table's lock. The client area is not stored:
 * it is derived from the window rectangle and the frame its styles call for.
 */
#include <algorithm>

#include "WindowTable.h"
#include "win32/Errors.h"
#include "win32/UserWindows.h"

namespace {

using win32::Window;
using win32::WindowTable;

RECT clientOf(const Window& window) {
  const RECT frame = win32::frameOf(window.style, window.exStyle);
  // A plain top-level frame is {4, 28, 4, 4}, so a 640 by 480 window has a client area of 632 by
  // 448. A window smaller than its frame gets 0, not a negative size.
  const LONG width = window.rect.right - window.rect.left - frame.left - frame.right;
  const LONG height = window.rect.bottom - window.rect.top - frame.top - frame.bottom;
  return RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

bool isEmpty(const RECT& rect) {
  return rect.right <= rect.left || rect.bottom <= rect.top;
}

}  // namespace

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  const bool raise = insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST;
  // Placing a window directly behind another given window is not supported. The check comes before
  // any change, so a refused call moves nothing.
  if ((flags & SWP_NOZORDER) == 0 && !raise && insertAfter != HWND_BOTTOM) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  int visibility = 0;
  {
    std::lock_guard held(WindowTable::instance().lock());
    Window* const target = win32::findWindowOrFail(window);
    if (target == nullptr) {
      return FALSE;
    }
    if ((flags & SWP_NOMOVE) == 0) {
      // Moving keeps the old size. It comes before sizing, which measures from the new left and
      // top.
      const LONG w = target->rect.right - target->rect.left;
      const LONG h = target->rect.bottom - target->rect.top;
      target->rect = RECT{x, y, x + w, y + h};
    }
    if ((flags & SWP_NOSIZE) == 0) {
      target->rect.right = target->rect.left + std::max(width, 0);
      target->rect.bottom = target->rect.top + std::max(height, 0);
    }
    if ((flags & SWP_NOZORDER) == 0) {
      // Raising takes the table's next order value; HWND_BOTTOM sets 0.
      target->zOrder = raise ? WindowTable::instance().nextZOrder() : 0;
    }
    // Showing wins if both flags are given.
    visibility = (flags & SWP_SHOWWINDOW) != 0 ? 1 : ((flags & SWP_HIDEWINDOW) != 0 ? -1 : 0);
  }
  // Done after the lock is released, because ShowWindow takes it itself and may send a message.
  if (visibility != 0) {
    ShowWindow(window, visibility > 0 ? SW_SHOWNA : SW_HIDE);
  }
  return TRUE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const target = win32::findWindowOrFail(window);
  if (target == nullptr || rect == nullptr) {
    return FALSE;
  }
  *rect = target->rect;
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  std::lock_guard held(WindowTable::instance().lock());
  const Window* const target = win32::findWindowOrFail(window);
  if (target == nullptr || rect == nullptr) {
    return FALSE;
  }
  *rect = clientOf(*target);
  return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
  std::lock_guard held(WindowTable::instance().lock());
  Window* const target = win32::findWindowOrFail(window);
  if (target == nullptr) {
    return FALSE;
  }
  const RECT added = rect != nullptr ? *rect : clientOf(*target);
  if (!isEmpty(added)) {
    RECT& area = target->invalid;
    // One rectangle stands for the whole invalid area, so it grows to enclose both: {0, 0, 10, 10}
    // and {20, 20, 30, 30} become {0, 0, 30, 30}. An empty area is replaced, or its corners would
    // stretch the result.
    area = isEmpty(area) ? added
                         : RECT{std::min(area.left, added.left), std::min(area.top, added.top),
                                std::max(area.right, added.right), std::max(area.bottom, added.bottom)};
  }
  // A request to erase stays in force when a later call does not ask for it.
  target->erase = target->erase || erase != FALSE;
  return TRUE;
}
