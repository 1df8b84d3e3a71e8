// VLTabPane: a page of a tab control: a child window in the control's display area, whose tab item's parameter is
// the pane. The pane lives as long as its window: destroying the window deletes the pane and clears the item's
// parameter; deleting the pane destroys its window.
#pragma once

#include "objects/VLControl.h"
#include "win32/WindowTypes.h"

class VLTabPane : public VLControl {
 public:
  // Adds a tab at the end; the first tab's page is visible. Needs vlGuiInit.
  VLTabPane(HWND tabControl, const char* title);
  ~VLTabPane() override;

  void show(bool on);

  static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // Clears the parameter of the tab item that points at this pane.
  void forgetTabItem();

  HWND mhTabControl = nullptr;
};

// The page of the selected tab, or null.
VLTabPane* currentPage(HWND tabControl);
// The page of tab index, or null (also for an item whose page is gone).
VLTabPane* pageAt(HWND tabControl, int index);
// Deletes the first tab whose page is pane.
void removePage(HWND tabControl, const VLTabPane* pane);
// Hides the current page, selects tab index and shows its page; nothing at all when that tab has no page.
void selectPage(HWND tabControl, int index);
// Shows or hides a page window and tells its pane.
void showPageWindow(HWND page, bool on);
