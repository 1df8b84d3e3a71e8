// The factories' window arguments, the origin offset, the helpers and the combo box subclass, through the
// platform's windows.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "WindowLibraryFixture.h"
#include "objects/ControlHelpers.h"
#include "objects/ControlOrigin.h"

namespace {

using wintest::HostControl;
using Controls = wintest::WindowLibraryTest;

// The first initialisation wins: a later call with another instance still reports success but
// changes neither the instance nor the font.
TEST_F(Controls, GuiInitHappensOnce) {
  const HINSTANCE instance = vlGuiInstance();
  const HFONT font = vlGuiFont();
  ASSERT_EQ(instance, wintest::libraryInstance());
  ASSERT_NE(font, nullptr);
  LOGFONTA record{};
  ASSERT_EQ(GetObjectA(font, sizeof(record), &record), static_cast<int>(sizeof(record)));
  // A negative lfHeight asks for a character height of 12 units, where a positive one would mean
  // the cell height including internal leading.
  EXPECT_EQ(record.lfHeight, -12);
  EXPECT_EQ(record.lfWeight, 700);
  EXPECT_EQ(record.lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(record.lfOutPrecision, OUT_TT_PRECIS);
  EXPECT_EQ(record.lfClipPrecision, CLIP_TT_ALWAYS);
  EXPECT_EQ(record.lfQuality, ANTIALIASED_QUALITY);
  EXPECT_STREQ(record.lfFaceName, "Arial");
  char expected[64];
  // The class name contains the instance pointer, so different instances get different dialog
  // class names.
  std::snprintf(expected, sizeof(expected), "VLModalDialog_%p", static_cast<void*>(instance));
  EXPECT_STREQ(vlDialogClassName(), expected);

  // Just the address matters here: it serves as an instance handle that differs from the first
  // one.
  static char other;
  EXPECT_TRUE(vlGuiInit(reinterpret_cast<HINSTANCE>(&other), nullptr));
  EXPECT_EQ(vlGuiInstance(), instance);
  EXPECT_EQ(vlGuiFont(), font);
}

TEST_F(Controls, FactoriesCreateTheirWindows) {
  HostControl host;
  struct Case {
    const char* what;
    HWND window;
    const char* className;
    const char* text;
    DWORD style;
    DWORD exStyle;
    LONG_PTR id;
    LONG height;
  };
  // Every factory runs while this table is built, so all the windows exist together under one
  // host. The styles share 0x50000000, WS_CHILD with WS_VISIBLE. The combo box asks for a height
  // of 20 and gets 220, the extra 200 being room for its list. The two sliders differ in shape:
  // the one taller than wide has the TBS_VERT bit (2) added, 0x5001020B against 0x50010209.
  const Case cases[] = {
      {"push", host.createPushButton("OK", Rect(1, 2, 30, 20), false, false), "BUTTON", "OK", 0x50010000, 0, 3, 20},
      {"default", host.createPushButton("Go", Rect(1, 2, 30, 20), true, false), "BUTTON", "Go", 0x50010001, 0, 0x10003,
       20},
      {"check", host.createCheckBox("Loop", Rect(1, 2, 30, 20)), "BUTTON", "Loop", 0x50010002, 0, 1, 20},
      {"edit", host.createEdit("x", Rect(1, 2, 30, 20)), "EDIT", "x", 0x50810000, 0, 0, 20},
      {"group", host.createGroupBox("In", Rect(1, 2, 30, 20)), "BUTTON", "In", 0x50010007, 0, 2, 20},
      {"bitmap", host.createBitmapStatic("b", Rect(1, 2, 30, 20)), "STATIC", "b", 0x5000020E, 0, 0, 20},
      {"combo", host.createComboBox(Rect(1, 2, 30, 20)), "COMBOBOX", "cbx", 0x50210003, 0, 4, 220},
      {"progress", host.createProgressBar(Rect(1, 2, 30, 20), 0, 10), PROGRESS_CLASSA, "progress", 0x50010001, 0, 0,
       20},
      {"radio", host.createRadioButton("A", Rect(1, 2, 30, 20)), "BUTTON", "A", 0x50010004, 0, 2, 20},
      {"horizontal", host.createSlider(Rect(1, 2, 30, 20), 0, 10, 1, 2), TRACKBAR_CLASSA, "slider", 0x50010209, 0,
       0x10006, 20},
      {"vertical", host.createSlider(Rect(1, 2, 20, 30), 0, 10, 0, 2), TRACKBAR_CLASSA, "slider", 0x5001020B, 0, 6, 30},
      {"static", host.createStatic("s", Rect(1, 2, 30, 20)), "STATIC", "s", 0x50000000, 0, 0, 20},
      {"tabs", host.createTabControl(Rect(1, 2, 30, 20)), WC_TABCONTROLA, "WC_TABCONTROL", 0x56010000,
       WS_EX_CONTEXTHELP, 5, 20},
  };
  for (const Case& c : cases) {
    const win32::WindowSnapshot seen = win32::windowSnapshot(c.window);
    // An invalid snapshot ends the test here, since the fields compared below would mean nothing.
    ASSERT_TRUE(seen.valid) << c.what;
    EXPECT_EQ(seen.className, c.className) << c.what;
    EXPECT_EQ(seen.text, c.text) << c.what;
    EXPECT_EQ(seen.style, c.style) << c.what;
    EXPECT_EQ(seen.exStyle, c.exStyle) << c.what;
    EXPECT_EQ(seen.id, c.id) << c.what;
    EXPECT_EQ(seen.parent, host.window()) << c.what;
    EXPECT_EQ(seen.instance, vlGuiInstance()) << c.what;
    EXPECT_EQ(seen.font, vlGuiFont()) << c.what;
    EXPECT_EQ(seen.rect.left, 1) << c.what;
    EXPECT_EQ(seen.rect.bottom - seen.rect.top, c.height) << c.what;
  }
}

// Its address is what the tests compare; returning TRUE would report the item as drawn.
BOOL drawNothing(DRAWITEMSTRUCT*) {
  return TRUE;
}

TEST_F(Controls, OwnerDrawnControlsKeepTheirDrawingFunction) {
  HostControl host;
  HWND box = host.createComboBox(Rect(0, 0, 30, 20), drawNothing);
  HWND label = host.createStatic("s", Rect(0, 0, 30, 20), drawNothing);
  // A drawing function adds owner-draw bits to the usual styles: the combo box goes from
  // 0x50210003 to 0x50210213 by CBS_OWNERDRAWFIXED (0x10) and CBS_HASSTRINGS (0x200), and the
  // static gets SS_OWNERDRAW (0x0D).
  EXPECT_EQ(win32::windowSnapshot(box).style, 0x50210213u);
  EXPECT_EQ(win32::windowSnapshot(label).style, 0x5000000Du);
  EXPECT_EQ(GetWindowLongPtrA(box, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(drawNothing));
  EXPECT_EQ(ownerDrawFunctionOf(box), drawNothing);
  EXPECT_EQ(ownerDrawFunctionOf(label), drawNothing);
  // User data can be overwritten by other code. The lookup must answer null for 1234 instead of
  // casting it to a function pointer that a later draw message would call.
  SetWindowLongPtrA(label, GWLP_USERDATA, 1234);
  EXPECT_EQ(ownerDrawFunctionOf(label), nullptr);
  EXPECT_EQ(ownerDrawFunctionOf(host.createStatic("plain", Rect(0, 0, 1, 1))), nullptr);
}

// Control panels may run on GUI threads of their own: owner-drawn controls made on two threads at once all keep
// their drawing functions.
TEST_F(Controls, OwnerDrawnControlsOfTwoThreadsAllKeepTheirDrawingFunction) {
  constexpr int kEach = 200;
  std::vector<HWND> made[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes t while the thread runs. Each thread
    // appends to its own vector, so the two need no lock.
    threads.emplace_back([&made, t] {
      // The host is created inside the thread because a window belongs to the thread that made it
      // and can be destroyed only from there.
      HostControl host;
      for (int i = 0; i < kEach; ++i) {
        made[t].push_back(host.createStatic("s", Rect(0, 0, 10, 10), drawNothing));
      }
      // The lookup runs while the other thread may still be creating controls, and before this
      // thread's host goes out of scope.
      for (HWND control : made[t]) {
        EXPECT_EQ(ownerDrawFunctionOf(control), drawNothing);
      }
    });
  }
  for (std::thread& thread : threads) {
    // Both threads must have ended before their vectors are read below, and a std::thread that is
    // still joinable when destroyed terminates the program.
    thread.join();
  }
  EXPECT_EQ(made[0].size() + made[1].size(), 2u * kEach);
}

TEST_F(Controls, ThePushedOriginMovesNewControls) {
  HostControl host;
  // Controls made from here on are shifted by (10, 20): the edit asked for at (5, 5) lands at (15,
  // 25).
  ControlOrigin origin(10, 20);
  HWND moved = host.createEdit("", Rect(5, 5, 10, 10));
  {
    // With true as the third argument the object pushes nothing, so the current dx stays 10
    // instead of reflecting the 100.
    ControlOrigin skipped(100, 100, true);
    EXPECT_EQ(ControlOrigin::current().dx, 10);
  }
  origin.pop();
  // Popping twice must take the offset off once. The final dx of 0 shows that the second call did
  // not subtract again, which would give -10.
  origin.pop();
  HWND back = host.createEdit("", Rect(5, 5, 10, 10));
  EXPECT_EQ(win32::windowSnapshot(moved).rect.left, 15);
  EXPECT_EQ(win32::windowSnapshot(moved).rect.top, 25);
  EXPECT_EQ(win32::windowSnapshot(back).rect.left, 5);
  EXPECT_EQ(win32::windowSnapshot(back).rect.top, 5);
  EXPECT_EQ(ControlOrigin::current().dx, 0);
}

TEST_F(Controls, ComboHelpers) {
  HostControl host;
  HWND box = host.createComboBox(Rect(0, 0, 30, 20));
  // With nothing selected the second argument comes back as the fallback, here -1.
  EXPECT_EQ(combo::currentData(box, -1), -1);
  // Adding answers the index of the new item, counted from 0.
  EXPECT_EQ(combo::addItem(box, "44100", 44100), 0);
  EXPECT_EQ(combo::addItem(box, "48000", 48000), 1);
  EXPECT_EQ(combo::addString(box, "none"), 2);
  EXPECT_EQ(combo::count(box), 3);
  EXPECT_EQ(combo::itemData(box, 1), 48000);
  EXPECT_TRUE(combo::selectByData(box, 48000));
  EXPECT_EQ(combo::currentIndex(box), 1);
  EXPECT_EQ(combo::currentData(box, -1), 48000);
  // A value that no item carries answers false and leaves the selection where it was, at index 1.
  EXPECT_FALSE(combo::selectByData(box, 96000));
  EXPECT_EQ(combo::currentIndex(box), 1);
  // The item added as a bare string can be given its data afterwards.
  combo::setItemData(box, 2, 7);
  combo::setCurrent(box, 2);
  EXPECT_EQ(combo::currentData(box, -1), 7);
  combo::resetContent(box);
  EXPECT_EQ(combo::count(box), 0);
  EXPECT_EQ(combo::currentData(box, -1), -1);
}

TEST_F(Controls, ButtonProgressAndSliderHelpers) {
  HostControl host;
  HWND check = host.createCheckBox("c", Rect(0, 0, 1, 1));
  EXPECT_FALSE(button::isChecked(check));
  button::setChecked(check, true);
  EXPECT_TRUE(button::isChecked(check));
  // A null window must be accepted without effect.
  button::setChecked(nullptr, true);

  HWND bar = host.createProgressBar(Rect(0, 0, 1, 1), 10, 20);
  progress::setPosition(bar, 15, false);
  EXPECT_EQ(progress::position(bar), 15);
  // With true the change is posted, not sent, so the bar still reads 15 until its message is taken
  // from the queue. No message loop runs in a test, so the lines below fetch and dispatch it by
  // hand.
  progress::setPosition(bar, 18, true);
  EXPECT_EQ(progress::position(bar), 15);
  MSG posted;
  ASSERT_TRUE(PeekMessageA(&posted, bar, 0, 0, PM_REMOVE));
  DispatchMessageA(&posted);
  EXPECT_EQ(progress::position(bar), 18);

  HWND slider = host.createSlider(Rect(0, 0, 100, 10), 0, 100, 0, 10);
  // The control holds negated values. The range 0 to 100 becomes -100 to 0, with the ends swapped
  // so that the minimum stays the smaller number.
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), -100);
  EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 0);
  EXPECT_EQ(win32::trackbarTicFrequency(slider), 10);
  // Setting 30 stores -30 in the control, and slider::position negates it back. Code that sends
  // TBM_GETPOS itself must do the same.
  slider::setPosition(slider, 30);
  EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), -30);
  EXPECT_EQ(slider::position(slider), 30);
}

TEST_F(Controls, WindowHelpersTolerateNull) {
  HostControl host;
  HWND edit = host.createEdit("level", Rect(0, 0, 1, 1));
  char text[4] = "xxx";
  // Four bytes leave room for three characters and the terminator, so "level" is cut to "lev".
  window::getText(edit, text, sizeof(text));
  EXPECT_STREQ(text, "lev");
  // A null window still writes to the buffer: the "lev" of the previous call must not survive as
  // if it were the answer.
  window::getText(nullptr, text, sizeof(text));
  EXPECT_STREQ(text, "");
  window::setText(edit, "");
  window::getText(edit, text, sizeof(text));
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(window::isEnabled(edit));
  window::enable(edit, false);
  EXPECT_FALSE(window::isEnabled(edit));
  window::enable(nullptr, false);
  // A null window counts as disabled, so callers need no test of their own.
  EXPECT_FALSE(window::isEnabled(nullptr));
  EXPECT_TRUE(window::isVisible(edit));
  window::destroy(edit);
  EXPECT_FALSE(IsWindow(edit));
}

TEST_F(Controls, ControlMethodsOnTheirWindow) {
  HostControl host;
  // The rectangle is given as position and size, whereas the platform keeps edges: a top of 3 and
  // a height of 20 make a bottom of 23.
  host.invalidate(Rect(2, 3, 10, 20), true);
  const win32::WindowSnapshot seen = win32::windowSnapshot(host.window());
  EXPECT_EQ(seen.invalid.left, 2);
  EXPECT_EQ(seen.invalid.bottom, 23);
  EXPECT_TRUE(seen.erase);

  host.postUserMessage(99);
  MSG posted{};
  // The null filter accepts a message for any window of this thread, so the check of hwnd below
  // really tests where it was posted.
  ASSERT_TRUE(PeekMessageA(&posted, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(posted.hwnd, host.window());
  // The posted message is WM_USER + 1, and the argument travels in lParam.
  EXPECT_EQ(posted.message, WM_USER + 1u);
  EXPECT_EQ(posted.lParam, 99);

  // A window created later starts above the earlier one, which gives bringToFront something to
  // change.
  HostControl other;
  const std::uint64_t below = win32::windowSnapshot(host.window()).zOrder;
  EXPECT_GT(win32::windowSnapshot(other.window()).zOrder, below);
  host.bringToFront();
  EXPECT_GT(win32::windowSnapshot(host.window()).zOrder, win32::windowSnapshot(other.window()).zOrder);
  // Raising the window must leave its size and position alone.
  EXPECT_EQ(win32::windowSnapshot(host.window()).rect.right, 300);
  // A control without a window must also survive the call.
  VLControl windowless;
  windowless.bringToFront();
  host.enable(false);
  EXPECT_FALSE(window::isEnabled(host.window()));
}

TEST_F(Controls, EscapeInAComboBoxReachesTheParentFirst) {
  HostControl host;
  HWND box = host.createComboBox(Rect(0, 0, 30, 20));
  combo::addString(box, "still a combo box");
  // Creating and filling the box may already have left messages in the shared record, so it is
  // emptied just before the keys are sent.
  wintest::hostMessages().clear();
  SendMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
  // Escape goes to the parent, but an ordinary key stays in the box, so the parent sees one
  // WM_KEYDOWN and not two.
  SendMessageA(box, WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(wintest::hostMessages(), (std::vector<UINT>{WM_KEYDOWN}));
  // The subclass must pass other messages on to the combo box's own procedure; otherwise the count
  // would not come back as 1.
  EXPECT_EQ(combo::count(box), 1);
}

}  // namespace
