/*
 * Ties a pane object to two things in a Windows tab control: a tab item whose parameter holds the
 * pane's address, and a child window whose user data holds it too. A locked list of live panes
 * lets lookups reject addresses of panes already gone. Messages reach windowProc, which finds the
 * pane through the user data and routes notifications, commands and scrolling to it. Either the
 * pane or its window may go first, and each path clears the links so the other does not run twice.
 */
#include "objects/VLTabPane.h"

#include <algorithm>
#include <vector>

#include "ListLock.h"
#include "objects/Routing.h"
#include "objects/VLGui.h"
#include "win32/CommonControls.h"
#include "win32/Messages.h"
#include "win32/UserWindows.h"

namespace {

// Live panes: a tab item's parameter is trusted only when it is one of them.
std::vector<const VLTabPane*>& livePanes() {
  // Callers hold ListLock while they use the returned list.
  static std::vector<const VLTabPane*> panes;
  return panes;
}

// Compares addresses without dereferencing, so a dangling pointer may be passed.
bool isLive(const VLTabPane* pane) {
  ListLock guard;
  const auto& panes = livePanes();
  return std::find(panes.begin(), panes.end(), pane) != panes.end();
}

LPARAM itemParameter(HWND tabControl, int index, bool* found) {
  TCITEMA item{};
  item.mask = TCIF_PARAM;
  *found = SendMessageA(tabControl, TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != FALSE;
  return *found ? item.lParam : 0;
}

int itemCount(HWND tabControl) {
  return static_cast<int>(SendMessageA(tabControl, TCM_GETITEMCOUNT, 0, 0));
}

}  // namespace

VLTabPane::VLTabPane(HWND tabControl, const char* title) : mhTabControl(tabControl) {
  {
    // Registration comes before the item is inserted, so pageAt accepts the pane from the start.
    // The inner scope drops the lock before messages are sent.
    ListLock guard;
    livePanes().push_back(this);
  }
  const int index = itemCount(tabControl);
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<char*>(title);
  item.lParam = reinterpret_cast<LPARAM>(this);
  SendMessageA(tabControl, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  RECT page{};
  GetClientRect(tabControl, &page);
  // With FALSE, TCM_ADJUSTRECT turns the control's client area into the display area below or
  // beside the tabs.
  SendMessageA(tabControl, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
  // Just the first page starts visible; later ones wait for selectPage.
  const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (index == 0 ? WS_VISIBLE : 0);
  mhWnd = CreateWindowExA(0, vlTabPaneClassName(), title, style, page.left, page.top, page.right - page.left,
                          page.bottom - page.top, tabControl, nullptr, vlGuiInstance(), nullptr);
  if (mhWnd != nullptr) {
    // Messages sent during CreateWindowExA arrive before this link exists, and windowProc leaves
    // them to DefWindowProcA.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

VLTabPane::~VLTabPane() {
  {
    ListLock guard;
    // Leaves the live list first, so lookups made during the rest of the teardown no longer return
    // this pane.
    std::erase(livePanes(), this);
  }
  forgetTabItem();
  if (mhWnd != nullptr) {
    // With the link cleared, the WM_DESTROY caused by DestroyWindow finds no pane and does not
    // delete it a second time.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, 0);
    DestroyWindow(mhWnd);
  }
}

// Zeroes the parameter of the pane's item but keeps the tab itself; removePage is what deletes a
// tab.
void VLTabPane::forgetTabItem() {
  const int items = itemCount(mhTabControl);
  for (int index = 0; index < items; ++index) {
    bool found = false;
    if (itemParameter(mhTabControl, index, &found) == reinterpret_cast<LPARAM>(this)) {
      TCITEMA item{};
      item.mask = TCIF_PARAM;
      SendMessageA(mhTabControl, TCM_SETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
  }
}

void VLTabPane::show(bool on) {
  showPageWindow(mhWnd, on);
}

LRESULT VLTabPane::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* const pane = reinterpret_cast<VLTabPane*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (pane == nullptr) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  switch (message) {
    // Reached when the window is destroyed from outside, for example with its parent. Clearing
    // mhWnd stops the destructor from destroying the window again. The pane must have been created
    // with new, and nothing after the delete may touch it.
    case WM_DESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      pane->mhWnd = nullptr;
      delete pane;
      break;
    case WM_NOTIFY:
      routeNotify(pane, reinterpret_cast<const NMHDR*>(lParam));
      break;
    case WM_COMMAND:
      routeCommand(pane, wParam, reinterpret_cast<HWND>(lParam));
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (routeScroll(pane, wParam, reinterpret_cast<HWND>(lParam))) {
        return 0;
      }
      break;
    case WM_USER + 1:
      return 1;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

VLTabPane* currentPage(HWND tabControl) {
  const auto selected = static_cast<int>(SendMessageA(tabControl, TCM_GETCURSEL, 0, 0));
  return selected < 0 ? nullptr : pageAt(tabControl, selected);
}

VLTabPane* pageAt(HWND tabControl, int index) {
  bool found = false;
  auto* const pane = reinterpret_cast<VLTabPane*>(itemParameter(tabControl, index, &found));
  return found && isLive(pane) ? pane : nullptr;
}

// Must run while the pane is still live: afterwards pageAt returns null for its item and the tab
// is not found.
void removePage(HWND tabControl, const VLTabPane* pane) {
  const int items = itemCount(tabControl);
  for (int index = 0; index < items; ++index) {
    if (pageAt(tabControl, index) == pane) {
      SendMessageA(tabControl, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      return;
    }
  }
}

void selectPage(HWND tabControl, int index) {
  VLTabPane* const target = pageAt(tabControl, index);
  if (target == nullptr) {
    return;
  }
  // The old page has to be looked up before TCM_SETCURSEL changes the selection. That message
  // sends no selection notification, so the pages are swapped by hand here.
  if (VLTabPane* const current = currentPage(tabControl)) {
    current->show(false);
  }
  SendMessageA(tabControl, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  target->show(true);
}

void showPageWindow(HWND page, bool on) {
  ShowWindow(page, on ? SW_SHOW : SW_HIDE);
  // User data is read as a pane only if the window uses this class's procedure; other windows may
  // store something else there.
  if (GetWindowLongPtrA(page, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(VLTabPane::windowProc)) {
    return;
  }
  auto* const pane = reinterpret_cast<VLTabPane*>(GetWindowLongPtrA(page, GWLP_USERDATA));
  if (pane != nullptr && isLive(pane)) {
    pane->onShow(on);
  }
}
