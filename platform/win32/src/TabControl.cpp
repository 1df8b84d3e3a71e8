/*
 * Models a tab control: messages to its window read or edit a TabControlModel holding the tabs and
 * the selected index, where -1 means no selection. tabControlProc finds the model under the window
 * table's lock and lets tabMessage answer; messages that one does not know, and windows without
 * such a model, go on to DefWindowProcA. clickTab plays a user's click by sending the
 * notifications and the selection message in order.
 */
#include <algorithm>
#include <cstring>

#include "ControlModels.h"
#include "win32/CommonControls.h"
#include "win32/UserWindows.h"
#include "win32/WindowingTestHooks.h"

namespace win32 {

namespace {

constexpr LONG kMargin = 4;
constexpr LONG kRowHeight = 22;

// cchTextMax includes the terminator: with 4, "General" is written as "Gen".
void writeItem(const TabControlModel::Item& item, TCITEMA& out) {
  if ((out.mask & TCIF_TEXT) != 0 && out.pszText != nullptr && out.cchTextMax > 0) {
    const std::size_t copied = std::min<std::size_t>(item.text.size(), static_cast<std::size_t>(out.cchTextMax) - 1);
    std::memcpy(out.pszText, item.text.data(), copied);
    out.pszText[copied] = '\0';
  }
  if ((out.mask & TCIF_PARAM) != 0) {
    out.lParam = item.parameter;
  }
}

// Fields whose mask bit is clear keep their old value, so TCM_SETITEMA can change the text or the
// parameter alone.
void readItem(const TCITEMA& in, TabControlModel::Item& item) {
  if ((in.mask & TCIF_TEXT) != 0) {
    item.text = in.pszText != nullptr ? in.pszText : "";
  }
  if ((in.mask & TCIF_PARAM) != 0) {
    item.parameter = in.lParam;
  }
}

// Shrinks a window rectangle to the display area, or grows it back when larger is true: (0, 0,
// 200, 100) becomes (4, 26, 196, 96), and the reverse restores it.
void adjust(RECT& rect, bool larger) {
  const LONG sign = larger ? -1 : 1;
  rect.left += sign * kMargin;
  rect.top += sign * (kMargin + kRowHeight);
  rect.right -= sign * kMargin;
  rect.bottom -= sign * kMargin;
}

LRESULT tabMessage(TabControlModel& tabs, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  const auto count = static_cast<LONG_PTR>(tabs.items.size());
  const auto index = static_cast<LONG_PTR>(wParam);
  const bool inRange = index >= 0 && index < count;
  switch (message) {
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMA: {
      if (index < 0 || lParam == 0) {
        return -1;
      }
      const LONG_PTR at = std::min(index, count);
      TabControlModel::Item item;
      readItem(*reinterpret_cast<const TCITEMA*>(lParam), item);
      tabs.items.insert(tabs.items.begin() + at, std::move(item));
      // The same tab must stay selected when others shift: with selection 2, inserting at 1 moves
      // it to 3. With nothing selected, tab 0 becomes the selection.
      if (tabs.selection < 0) {
        tabs.selection = 0;
      } else if (at <= tabs.selection) {
        ++tabs.selection;
      }
      return at;
    }
    case TCM_GETITEMA:
      if (!inRange || lParam == 0) {
        return FALSE;
      }
      writeItem(tabs.items[static_cast<std::size_t>(index)], *reinterpret_cast<TCITEMA*>(lParam));
      return TRUE;
    case TCM_SETITEMA:
      if (!inRange || lParam == 0) {
        return FALSE;
      }
      readItem(*reinterpret_cast<const TCITEMA*>(lParam), tabs.items[static_cast<std::size_t>(index)]);
      return TRUE;
    case TCM_DELETEITEM:
      if (!inRange) {
        return FALSE;
      }
      tabs.items.erase(tabs.items.begin() + index);
      // With selection 2, deleting tab 2 leaves -1, deleting tab 0 gives 1, and deleting tab 3
      // changes nothing.
      tabs.selection = index == tabs.selection ? -1 : (index < tabs.selection ? tabs.selection - 1 : tabs.selection);
      return TRUE;
    case TCM_GETCURSEL:
      return tabs.selection;
    case TCM_SETCURSEL: {
      if (!inRange) {
        return -1;
      }
      const int previous = tabs.selection;
      tabs.selection = static_cast<int>(index);
      return previous;
    }
    case TCM_ADJUSTRECT:
      if (lParam != 0) {
        adjust(*reinterpret_cast<RECT*>(lParam), wParam != FALSE);
      }
      return 0;
    default:
      handled = false;
      return 0;
  }
}

}  // namespace

LRESULT tabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    // The block ends before DefWindowProcA, so this guard is released when the default handling
    // runs.
    std::lock_guard held(WindowTable::instance().lock());
    if (TabControlModel* const tabs = controlOf<TabControlModel>(window)) {
      bool handled = true;
      const LRESULT result = tabMessage(*tabs, message, wParam, lParam, handled);
      if (handled) {
        return result;
      }
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void clickTab(HWND tabControl, int index) {
  const HWND parent = GetParent(tabControl);
  // One header serves both notifications with only its code changed. It can live on the stack
  // because SendMessageA returns after the message was processed.
  NMHDR header{tabControl, static_cast<UINT_PTR>(GetWindowLongPtrA(tabControl, GWLP_ID)), TCN_SELCHANGING};
  if (parent != nullptr) {
    SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
  SendMessageA(tabControl, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  header.code = TCN_SELCHANGE;
  if (parent != nullptr) {
    SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
}

}  // namespace win32
