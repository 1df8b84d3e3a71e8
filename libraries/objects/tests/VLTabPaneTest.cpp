// Tab panes: pages in the tab control's display area, selection with hiding and showing, the routed tab
// notifications, and the life of a page with its window.
#include <gtest/gtest.h>

#include "WindowLibraryFixture.h"
#include "objects/Routing.h"
#include "objects/VLTabPane.h"

namespace {

using wintest::HostControl;

// Logs showing, hiding and deletion in order. Tests create pages with new and mostly never delete
// them, because destroying a page's window deletes the page.
class Page : public VLTabPane {
 public:
  Page(HWND tabs, const char* title, std::vector<std::string>& log)
      : VLTabPane(tabs, title), mLog(log), mTitle(title) {}
  ~Page() override { mLog.push_back(mTitle + " deleted"); }
  void onShow(bool shown) override { mLog.push_back(mTitle + (shown ? " shown" : " hidden")); }

 private:
  std::vector<std::string>& mLog;
  std::string mTitle;
};

class TabPanes : public wintest::WindowLibraryTest {
 protected:
  void SetUp() override {
    WindowLibraryTest::SetUp();
    mHost = std::make_unique<HostControl>();
    mTabs = mHost->createTabControl(Rect(0, 0, 200, 150));
    ASSERT_NE(mTabs, nullptr);
  }

  // Destroys the windows while mLog still exists. The pages write to it as they are deleted, and
  // mLog, declared after mHost, would otherwise be destroyed before it.
  void TearDown() override { mHost.reset(); }

  std::unique_ptr<HostControl> mHost;
  HWND mTabs = nullptr;
  std::vector<std::string> mLog;
};

TEST_F(TabPanes, PagesFillTheDisplayAreaAndOnlyTheFirstIsVisible) {
  // Constructing a page is enough to add its tab and attach it, so the order of creation gives the
  // positions.
  auto* first = new Page(mTabs, "Input", mLog);
  auto* second = new Page(mTabs, "Output", mLog);
  EXPECT_EQ(SendMessageA(mTabs, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(pageAt(mTabs, 0), first);
  EXPECT_EQ(pageAt(mTabs, 1), second);
  EXPECT_EQ(pageAt(mTabs, 2), nullptr);
  EXPECT_EQ(currentPage(mTabs), first);
  const win32::WindowSnapshot seen = win32::windowSnapshot(second->window());
  EXPECT_EQ(seen.className, vlTabPaneClassName());
  EXPECT_EQ(seen.parent, mTabs);
  EXPECT_EQ(seen.style, WS_CHILD | WS_CLIPSIBLINGS);
  // The page fills what the 200 by 150 control leaves inside its borders and below the tabs: 4 to
  // 196 across and 26 to 146 down.
  EXPECT_EQ(seen.rect.left, 4);
  EXPECT_EQ(seen.rect.top, 26);
  EXPECT_EQ(seen.rect.right, 196);
  EXPECT_EQ(seen.rect.bottom, 146);
  EXPECT_EQ(win32::windowSnapshot(first->window()).style & WS_VISIBLE, WS_VISIBLE);
  EXPECT_EQ(SendMessageA(second->window(), WM_USER + 1, 0, 0), 1);
}

TEST_F(TabPanes, SelectingHidesTheCurrentPageAndShowsTheNew) {
  auto* first = new Page(mTabs, "a", mLog);
  auto* second = new Page(mTabs, "b", mLog);
  selectPage(mTabs, 1);
  // The first page has been visible since its creation, yet that is not logged; entries begin with
  // the change of selection.
  EXPECT_EQ(mLog, (std::vector<std::string>{"a hidden", "b shown"}));
  EXPECT_EQ(currentPage(mTabs), second);
  EXPECT_FALSE(IsWindowVisible(first->window()));
  EXPECT_TRUE(IsWindowVisible(second->window()));
}

TEST_F(TabPanes, SelectingATabWithoutAPageChangesNothing) {
  auto* first = new Page(mTabs, "a", mLog);
  TCITEMA bare{};
  bare.mask = TCIF_TEXT;
  bare.pszText = const_cast<char*>("bare");
  SendMessageA(mTabs, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&bare));
  // Tab 1 exists but carries no page, and tab 5 does not exist. Either way the current page must
  // stay visible, so the target has to be checked before anything is hidden.
  selectPage(mTabs, 1);
  selectPage(mTabs, 5);
  EXPECT_TRUE(mLog.empty());
  EXPECT_EQ(currentPage(mTabs), first);
  EXPECT_TRUE(IsWindowVisible(first->window()));
}

TEST_F(TabPanes, TabClicksAreRoutedToThePages) {
  new Page(mTabs, "a", mLog);
  new Page(mTabs, "b", mLog);
  // The host's window procedure is not the library's: route as a dialog would.
  NMHDR changing{mTabs, 5, TCN_SELCHANGING};
  routeNotify(mHost.get(), &changing);
  // TCM_SETCURSEL sends no notifications itself, so the test puts it between the two. The changing
  // notification hides the page still selected, and the change notification shows the one selected
  // by then.
  SendMessageA(mTabs, TCM_SETCURSEL, 1, 0);
  NMHDR changed{mTabs, 5, TCN_SELCHANGE};
  routeNotify(mHost.get(), &changed);
  NMHDR other{mTabs, 5, 0};
  routeNotify(mHost.get(), &other);
  NMHDR fromNobody{nullptr, 5, TCN_SELCHANGE};
  // A notification without a source window is ignored, as is the unrelated code before it.
  routeNotify(mHost.get(), &fromNobody);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a hidden", "b shown"}));
}

TEST_F(TabPanes, ADestroyedPageWindowTakesItsPaneAndItsItemsPointer) {
  auto* first = new Page(mTabs, "a", mLog);
  new Page(mTabs, "b", mLog);
  // Destroying the window deletes its pane and clears the pointer in the tab item, but the tab
  // stays, so the count is still 2.
  DestroyWindow(first->window());
  EXPECT_EQ(mLog, (std::vector<std::string>{"a deleted"}));
  EXPECT_EQ(SendMessageA(mTabs, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(pageAt(mTabs, 0), nullptr);
  EXPECT_EQ(currentPage(mTabs), nullptr);
  selectPage(mTabs, 1);
  // There was no current page left to hide, so only the showing of b is logged.
  EXPECT_EQ(mLog, (std::vector<std::string>{"a deleted", "b shown"}));
}

TEST_F(TabPanes, ADeletedPaneTakesItsWindowAndRemovePageItsTab) {
  auto* first = new Page(mTabs, "a", mLog);
  auto* second = new Page(mTabs, "b", mLog);
  HWND firstWindow = first->window();
  // The other direction: deleting the pane destroys its window. The log holds "a deleted" once, so
  // the two paths do not delete twice.
  delete first;
  EXPECT_FALSE(IsWindow(firstWindow));
  EXPECT_EQ(pageAt(mTabs, 0), nullptr);
  // Only the tab goes. The pane lives on and is the caller's to delete, as done below, and the tab
  // left over is the one whose page was already deleted.
  removePage(mTabs, second);
  EXPECT_EQ(SendMessageA(mTabs, TCM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(pageAt(mTabs, 0), nullptr);
  delete second;
  EXPECT_EQ(mLog, (std::vector<std::string>{"a deleted", "b deleted"}));
}

TEST_F(TabPanes, ShowPageWindowTellsOnlyPanes) {
  auto* page = new Page(mTabs, "a", mLog);
  showPageWindow(page->window(), false);
  EXPECT_FALSE(IsWindowVisible(page->window()));
  HWND edit = mHost->createEdit("", Rect(0, 0, 1, 1));
  // The edit's user data holds a valid page, but the edit is no pane window. It must not lead to a
  // call of onShow, so the log keeps its single entry.
  SetWindowLongPtrA(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
  showPageWindow(edit, false);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a hidden"}));
}

}  // namespace
