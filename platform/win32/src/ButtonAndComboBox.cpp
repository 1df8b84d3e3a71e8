/*
 * Window procedures of the button and combo box controls. Each looks up its window's model under
 * the window table's lock, answers the messages that read or change the model, and hands
 * everything else to DefWindowProcA after the lock is released. A model pointer is used only while
 * that lock is held.
 */
#include "ControlModels.h"
#include "win32/CommonControls.h"
#include "win32/UserWindows.h"

namespace win32 {

namespace {

// Runs with the table lock held by comboBoxProc. Clearing handled tells the caller to ignore the
// result and use the default procedure instead.
LRESULT comboBoxMessage(ComboBoxModel& combo, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  const auto count = static_cast<LRESULT>(combo.items.size());
  // Made signed so that a wParam of -1 becomes a negative index and fails the range check rather
  // than a huge one.
  const auto index = static_cast<LRESULT>(static_cast<LONG_PTR>(wParam));
  const bool inRange = index >= 0 && index < count;
  switch (message) {
    case CB_ADDSTRING:
      combo.items.push_back({lParam != 0 ? reinterpret_cast<LPCSTR>(lParam) : "", 0});
      // The count was taken before the push, so it is the new item's index: 0 for the first
      // string.
      return count;
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return combo.selection;
    case CB_SETCURSEL:
      // An index out of range clears the selection and still returns CB_ERR, so that result also
      // follows a deliberate clear with -1.
      combo.selection = inRange ? static_cast<int>(index) : -1;
      return inRange ? index : CB_ERR;
    case CB_GETITEMDATA:
      return inRange ? combo.items[static_cast<std::size_t>(index)].data : CB_ERR;
    case CB_SETITEMDATA:
      if (!inRange) {
        return CB_ERR;
      }
      combo.items[static_cast<std::size_t>(index)].data = lParam;
      return TRUE;
    case CB_RESETCONTENT:
      combo.items.clear();
      combo.selection = -1;
      return TRUE;
    default:
      handled = false;
      return 0;
  }
}

}  // namespace

LRESULT buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Handled before the lock is taken, so the parent's WM_COMMAND handler does not run under a lock
  // held here. Without a parent the click has no effect.
  if (message == BM_CLICK) {
    const HWND parent = GetParent(window);
    const auto id = static_cast<WORD>(GetWindowLongPtrA(window, GWLP_ID));
    if (parent != nullptr) {
      SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(window));
    }
    return 0;
  }
  {
    std::lock_guard held(WindowTable::instance().lock());
    if (ButtonModel* const button = controlOf<ButtonModel>(window)) {
      if (message == BM_GETCHECK) {
        return static_cast<LRESULT>(button->check);
      }
      if (message == BM_SETCHECK) {
        button->check = wParam;
        return 0;
      }
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT comboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard held(WindowTable::instance().lock());
    if (ComboBoxModel* const combo = controlOf<ComboBoxModel>(window)) {
      bool handled = true;
      const LRESULT result = comboBoxMessage(*combo, message, wParam, lParam, handled);
      if (handled) {
        return result;
      }
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace win32
