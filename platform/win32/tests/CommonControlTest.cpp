// Common controls: per-process registration of their classes and the models behind their messages.
#include <gtest/gtest.h>

#include "TestWindows.h"
#include "testing/MachineThreads.h"

namespace {

using windowtest::Recorder;

// Supplies a parent window whose messages a test can intercept, and creates the control under test
// as its child.
class ControlModels : public windowtest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // Must come before any control is created, because the tab, trackbar and progress classes
    // exist in a process only after initialisation.
    InitCommonControls();
    mParent = topLevel(&mParentRecorder);
  }

  HWND control(const char* className, DWORD style = WS_CHILD | WS_VISIBLE, int id = 9) {
    // For a child window the menu argument carries the control id, which later comes back in
    // WM_COMMAND and WM_NOTIFY.
    HWND window = CreateWindowExA(0, className, "", style, 0, 0, 100, 80, mParent,
                                  reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr, nullptr);
    mWindows.push_back(window);
    return window;
  }

  Recorder mParentRecorder;
  HWND mParent = nullptr;
};

// Does not use the ControlModels fixture, because its SetUp would already register the classes
// whose absence is tested here.
TEST(CommonControlClasses, AreRegisteredPerProcessByTheirInitBits) {
  // A new process starts with no common controls initialised, whatever other tests have done in
  // theirs.
  testkit::runIn(machine::Process::create(), [] {
    // Tells whether a class can be found by creating a window of it. A failure must be the missing
    // class and nothing else, and a window that was created is destroyed at once.
    const auto creates = [](const char* className) {
      HWND window = CreateWindowExA(0, className, "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      if (window == nullptr) {
        EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
        return false;
      }
      DestroyWindow(window);
      return true;
    };
    EXPECT_TRUE(creates("COMBOBOX"));
    EXPECT_FALSE(creates(WC_TABCONTROLA));
    // The first member is the structure's size. Four bytes would cover only that member, so the
    // call is refused.
    INITCOMMONCONTROLSEX wrongSize{4, ICC_TAB_CLASSES};
    EXPECT_EQ(InitCommonControlsEx(&wrongSize), FALSE);
    INITCOMMONCONTROLSEX tabs{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES};
    EXPECT_EQ(InitCommonControlsEx(&tabs), TRUE);
    EXPECT_TRUE(creates(WC_TABCONTROLA));
    // Initialising the tab bit registers only the tab class; the trackbar and progress bar need
    // their own bits or InitCommonControls.
    EXPECT_FALSE(creates(TRACKBAR_CLASSA));
    EXPECT_FALSE(creates(PROGRESS_CLASSA));
    InitCommonControls();
    EXPECT_TRUE(creates(TRACKBAR_CLASSA));
    EXPECT_TRUE(creates(PROGRESS_CLASSA));
  });
}

TEST_F(ControlModels, ComboBoxKeepsItemsDataAndSelection) {
  HWND combo = control("ComboBox");
  // Without a selection the answer is CB_ERR, which is -1 and so cannot be mistaken for an index.
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("44.1 kHz")), 0);
  EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("48 kHz")), 1);
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 1, 48000), TRUE);
  // Two items have the indices 0 and 1, so 2 is already out of range.
  EXPECT_EQ(SendMessageA(combo, CB_SETITEMDATA, 2, 1), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 1, 0), 48000);
  // An item whose data was never set reports 0.
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETITEMDATA, static_cast<WPARAM>(-1), 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  // An index past the end returns CB_ERR and also clears the selection, so the earlier choice of
  // item 1 is lost.
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 2);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ControlModels, ButtonCheckAndClick) {
  // The id is wider than 16 bits on purpose: WM_COMMAND has room for the low word only, so 0x30003
  // arrives as 3.
  HWND button = control("Button", WS_CHILD | BS_CHECKBOX, 0x30003);
  EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), 0);
  SendMessageA(button, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), 1);

  WPARAM command = 0;
  LPARAM from = 0;
  mParentRecorder.handler = [&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_COMMAND) {
      command = wParam;
      from = lParam;
    }
    return std::nullopt;
  };
  SendMessageA(button, BM_CLICK, 0, 0);
  EXPECT_EQ(command, MAKEWPARAM(3, BN_CLICKED));
  EXPECT_EQ(from, reinterpret_cast<LPARAM>(button));
  // BS_CHECKBOX does not toggle itself. The click only notifies the parent, and the check set
  // before stays.
  EXPECT_EQ(SendMessageA(button, BM_GETCHECK, 0, 0), 1);
}

TEST_F(ControlModels, ProgressBarKeepsItsPositionInTheRange) {
  HWND progress = control(PROGRESS_CLASSA);
  // The answer is the previous range, here the default of 0 to 100.
  EXPECT_EQ(SendMessageA(progress, PBM_SETRANGE, 0, MAKELPARAM(10, 20)), MAKELPARAM(0, 100));
  // The position was 0, below the new range, so setting the range moved it up to 10.
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 10);
  // PBM_SETPOS returns the position before the change, so each call here shows the effect of the
  // one before it.
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 15, 0), 10);
  // 99 is cut to the upper limit; the next read gives 20.
  EXPECT_EQ(SendMessageA(progress, PBM_SETPOS, 99, 0), 15);
  EXPECT_EQ(SendMessageA(progress, PBM_GETPOS, 0, 0), 20);
}

TEST_F(ControlModels, TrackbarRangeWordsAreSigned) {
  HWND slider = control(TRACKBAR_CLASSA);
  // As a WORD, -100 is 0xFF9C. Read without its sign it would be 65436 and the range would be
  // upside down.
  SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(static_cast<WORD>(-100), 0));
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), -100);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 0);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 0);
  SendMessageA(slider, TBM_SETPOS, TRUE, -30);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), -30);
  // A position below the range is cut to its minimum: -300 becomes -100.
  SendMessageA(slider, TBM_SETPOS, TRUE, -300);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), -100);
  SendMessageA(slider, TBM_SETTICFREQ, 10, 0);
  EXPECT_EQ(win32::trackbarTicFrequency(slider), 10);
  // The parent is not a trackbar, and the helper answers 0 for such a window.
  EXPECT_EQ(win32::trackbarTicFrequency(mParent), 0);
}

// Inserts a tab with a text and a parameter and returns the index it got, which can differ from
// the one asked for.
LRESULT insertTab(HWND tabs, WPARAM at, const char* text, LPARAM parameter) {
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<char*>(text);
  item.lParam = parameter;
  return SendMessageA(tabs, TCM_INSERTITEMA, at, reinterpret_cast<LPARAM>(&item));
}

TEST_F(ControlModels, TabControlItemsAndSelection) {
  HWND tabs = control(WC_TABCONTROLA);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(insertTab(tabs, 0, "Input", 11), 0);
  // The first tab inserted becomes the selected one without a TCM_SETCURSEL.
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 0);
  // An index past the end appends: 9 becomes 1, since one tab exists.
  EXPECT_EQ(insertTab(tabs, 9, "Output", 22), 1);
  // Inserting in front moves the other tabs up, and the selection follows its tab from index 0 to
  // 1.
  EXPECT_EQ(insertTab(tabs, 0, "Clock", 33), 0);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);  // still "Input"
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 3);

  char text[4];
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = text;
  // The limit includes the terminating null, so four characters leave room for three of "Output".
  item.cchTextMax = sizeof(text);
  ASSERT_EQ(SendMessageA(tabs, TCM_GETITEMA, 2, reinterpret_cast<LPARAM>(&item)), TRUE);
  EXPECT_STREQ(text, "Out");
  EXPECT_EQ(item.lParam, 22);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETITEMA, 3, reinterpret_cast<LPARAM>(&item)), FALSE);

  // Returns the tab selected before, so index 2 is now the current one.
  EXPECT_EQ(SendMessageA(tabs, TCM_SETCURSEL, 2, 0), 1);
  // An index out of range returns -1 and, unlike in the combo box, leaves the selection at 2.
  EXPECT_EQ(SendMessageA(tabs, TCM_SETCURSEL, 7, 0), -1);
  // Deleting a tab in front of the selected one moves the selection down with its tab, from 2 to
  // 1.
  EXPECT_EQ(SendMessageA(tabs, TCM_DELETEITEM, 0, 0), TRUE);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 1);
  // Deleting the selected tab itself leaves none selected, even though another tab remains.
  EXPECT_EQ(SendMessageA(tabs, TCM_DELETEITEM, 1, 0), TRUE);
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), -1);
}

TEST_F(ControlModels, TabControlDisplayAreaAndClicks) {
  HWND tabs = control(WC_TABCONTROLA);
  RECT area{0, 0, 100, 80};
  // FALSE turns the window rectangle into the display area: 4 units go at the left, right and
  // bottom, and 26 at the top for the tab row.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.left, 4);
  EXPECT_EQ(area.top, 26);
  EXPECT_EQ(area.right, 96);
  EXPECT_EQ(area.bottom, 76);
  // TRUE is the reverse step, from display area to window rectangle, so the first rectangle comes
  // back.
  SendMessageA(tabs, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.right, 100);

  insertTab(tabs, 0, "a", 1);
  insertTab(tabs, 1, "b", 2);
  std::vector<std::pair<UINT, LRESULT>> notes;
  mParentRecorder.handler = [&](HWND, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
    if (message == WM_NOTIFY) {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      EXPECT_EQ(header->hwndFrom, tabs);
      EXPECT_EQ(header->idFrom, 9u);
      // Asks the control for its selection while the notification is being handled. This works
      // only if the control does not hold the window lock while it notifies its parent.
      notes.emplace_back(header->code, SendMessageA(tabs, TCM_GETCURSEL, 0, 0));
    }
    return std::nullopt;
  };
  win32::clickTab(tabs, 1);
  // The first notification still sees the old tab 0; the second comes after the change and sees
  // tab 1.
  EXPECT_EQ(notes, (std::vector<std::pair<UINT, LRESULT>>{{TCN_SELCHANGING, 0}, {TCN_SELCHANGE, 1}}));
}

}  // namespace
