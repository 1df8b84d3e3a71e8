// VLModalDialog: construction and client-size fit, runModal over a scripted queue, the window procedure's
// messages, the background bitmap and the owner-drawn controls.
#include <gtest/gtest.h>

#include "WindowLibraryFixture.h"
#include "objects/Routing.h"
#include "objects/VLModalDialog.h"

namespace {

using wintest::HostControl;
using Dialogs = wintest::WindowLibraryTest;

// Asks for no owner at all. It differs from a handle that merely isn't a window, for which the
// foreground window is taken.
const HWND kNoOwner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Records what the window procedure passes to the overridable handlers, so a test can send or post
// a message and then look at the fields.
class TestDialog : public VLModalDialog {
 public:
  TestDialog(HWND owner = kNoOwner, bool toolWindow = false)
      : VLModalDialog(owner, "Settings", Rect(50, 60, 200, 100), toolWindow) {}

  // False lets WM_CLOSE end the dialog with -1; true means the close was dealt with here and the
  // dialog goes on.
  bool onClose() override { return closeHandled; }
  void onUserMessage(LPARAM value) override { userValue = value; }
  void onKeyDown(int32_t key, bool shift, bool control, bool alt) override {
    keys.push_back({key, shift, control, alt});
  }

  struct Key {
    int32_t key;
    bool shift, control, alt;
  };
  bool closeHandled = false;
  LPARAM userValue = 0;
  std::vector<Key> keys;
};

TEST_F(Dialogs, TheClientAreaGetsTheRectsSize) {
  for (bool toolWindow : {false, true}) {
    TestDialog dialog(kNoOwner, toolWindow);
    ASSERT_NE(dialog.window(), nullptr);
    RECT client{};
    GetClientRect(dialog.window(), &client);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
    const win32::WindowSnapshot seen = win32::windowSnapshot(dialog.window());
    EXPECT_EQ(seen.className, vlDialogClassName());
    EXPECT_EQ(seen.text, "Settings");
    EXPECT_EQ(seen.exStyle, toolWindow ? (WS_EX_TOOLWINDOW | WS_EX_NOPARENTNOTIFY) : WS_EX_NOPARENTNOTIFY);
    EXPECT_EQ(seen.style & WS_SYSMENU, toolWindow ? WS_SYSMENU : 0u);
    // Moved left and up by what the frame takes: 8 across, 32 (26 for a tool window) down.
    const LONG frameHeight = toolWindow ? 26 : 32;
    // The rect given is the client area, so the frame is added outside it: 50 - 8 = 42 and 200 + 8
    // = 208. For a tool window the top is 60 - 26 = 34 and the height 126.
    EXPECT_EQ(seen.rect.left, 42);
    EXPECT_EQ(seen.rect.top, 60 - frameHeight);
    EXPECT_EQ(seen.rect.right - seen.rect.left, 208);
    EXPECT_EQ(seen.rect.bottom - seen.rect.top, 100 + frameHeight);
    // The window's user data leads back to the object, which therefore has to stay at the same
    // address while the window lives.
    EXPECT_EQ(GetWindowLongPtrA(dialog.window(), GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&dialog));
    EXPECT_EQ(dialog.self(), &dialog);
  }
}

TEST_F(Dialogs, TheOwnerIsAWindowTheForegroundOrNone) {
  HostControl host;
  EXPECT_EQ(TestDialog(host.window()).owner(), host.window());
  EXPECT_EQ(TestDialog(kNoOwner).owner(), nullptr);
  win32::setForegroundWindow(host.window());
  // 0x44 is not a window, so the foreground window becomes the owner.
  EXPECT_EQ(TestDialog(reinterpret_cast<HWND>(0x44)).owner(), host.window());
  win32::setForegroundWindow(nullptr);
}

TEST_F(Dialogs, RunModalWithoutAWindowReturnsAtOnce) {
  class Windowless : public VLModalDialog {
   public:
    Windowless() : VLModalDialog(kNoOwner, "x", Rect(0, 0, 1, 1), false) {
      // The handle is cleared along with the window, so that runModal finds none.
      DestroyWindow(mhWnd);
      mhWnd = nullptr;
    }
  };
  Windowless dialog;
  PostMessageA(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(dialog.runModal(), 0);
  MSG left;
  // The message posted before the call is still in the queue, which shows that the loop took
  // nothing. Removing it also keeps it from later tests.
  EXPECT_TRUE(PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Dialogs, CloseEndsWithMinusOneAndTheOwnerIsEnabledAgain) {
  HostControl host;
  TestDialog dialog(host.window());
  PostMessageA(dialog.window(), WM_CLOSE, 0, 0);
  PostMessageA(dialog.window(), WM_USER + 1, 0, 5);  // left after the end: still dispatched
  EXPECT_EQ(dialog.runModal(), -1);
  EXPECT_EQ(dialog.userValue, 5);
  EXPECT_EQ(IsWindowEnabled(host.window()), TRUE);
  EXPECT_EQ(IsWindowVisible(dialog.window()), FALSE);
  // One WM_ENABLE comes from disabling the owner for the run and the other from enabling it again.
  EXPECT_EQ(std::count(wintest::hostMessages().begin(), wintest::hostMessages().end(), WM_ENABLE), 2);
  EXPECT_EQ(dialog.cursorType(), 1);
  EXPECT_EQ(win32::currentCursorId(), 32512);
}

TEST_F(Dialogs, AHandledCloseDoesNotEnd) {
  TestDialog dialog;
  dialog.closeHandled = true;
  PostMessageA(dialog.window(), WM_CLOSE, 0, 0);
  PostMessageA(dialog.window(), WM_QUIT, 0, 0);  // sent to the window, a quit message ends the loop
  // The result is 0 and not -1: the close was handled, and the quit ends the loop without setting
  // a result.
  EXPECT_EQ(dialog.runModal(), 0);
  MSG message;
  // GetMessageA answers FALSE for WM_QUIT alone, so a quit is still waiting for an outer loop.
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
}

TEST_F(Dialogs, AQuitTakenByTheLoopIsPostedAgain) {
  TestDialog dialog;
  PostMessageA(dialog.window(), WM_USER + 1, 0, 1);
  PostQuitMessage(7);
  EXPECT_EQ(dialog.runModal(), 0);
  EXPECT_EQ(dialog.userValue, 1);
  MSG message;
  ASSERT_EQ(GetMessageA(&message, nullptr, 0, 0), FALSE);
  // The exit code 7 survives the second posting, and the empty queue after it shows that the quit
  // was posted once.
  EXPECT_EQ(message.wParam, 7u);
  EXPECT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), FALSE);
}

TEST_F(Dialogs, AFailingGetMessageEndsTheLoop) {
  TestDialog dialog;
  // On failure GetMessageA returns -1, which is neither a message nor a quit: the loop must stop,
  // and it must not post a quit.
  win32::failNextGetMessage();
  EXPECT_EQ(dialog.runModal(), 0);
  MSG message;
  EXPECT_EQ(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE), FALSE);
}

TEST_F(Dialogs, ADefaultCancelButtonEndsWithTwo) {
  TestDialog dialog;
  HWND button = dialog.createPushButton("OK", Rect(10, 10, 50, 20), true, true);
  PostMessageA(button, BM_CLICK, 0, 0);
  // The caption reads OK, yet the result is 2, the value of IDCANCEL, so the text does not decide
  // it.
  EXPECT_EQ(dialog.runModal(), 2);
}

TEST_F(Dialogs, TheWindowProcedureAnswers) {
  TestDialog dialog;
  HWND window = dialog.window();
  EXPECT_EQ(SendMessageA(window, WM_USER + 1, 0, 42), 1);
  EXPECT_EQ(dialog.userValue, 42);
  EXPECT_EQ(SendMessageA(window, WM_QUIT, 0, 0), 0);
  // A quit sent straight to the window procedure sets the result to -1, unlike a posted one, which
  // the message loop sees first.
  EXPECT_EQ(dialog.result(), -1);

  win32::setKeyState(VK_SHIFT, true);
  win32::setKeyState(VK_MENU, true);
  // The key code is cut to its low byte, 0x1141 to 0x41. Shift and Alt come from the key state at
  // the time of the message, so they are set before sending and cleared only afterwards.
  SendMessageA(window, WM_KEYDOWN, 0x1141, 0);
  win32::clearKeyState();
  ASSERT_EQ(dialog.keys.size(), 1u);
  EXPECT_EQ(dialog.keys[0].key, 0x41);
  EXPECT_TRUE(dialog.keys[0].shift);
  EXPECT_FALSE(dialog.keys[0].control);
  EXPECT_TRUE(dialog.keys[0].alt);

  HWND endOnly = dialog.createSlider(Rect(0, 0, 100, 20), 0, 10, 0, 1);
  EXPECT_EQ(SendMessageA(window, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(endOnly)), 0);
  EXPECT_EQ(SendMessageA(window, WM_ERASEBKGND, 0, 0), TRUE);  // no bitmap: the default
}

TEST_F(Dialogs, CursorTypesSetTheCursor) {
  TestDialog dialog;
  dialog.setCursorType(9);
  EXPECT_EQ(win32::currentCursorId(), 32643);
  dialog.setCursorType(11);
  // Type 11 is refused and the earlier 9 stays, while 0 is accepted below and leaves no cursor.
  EXPECT_EQ(dialog.cursorType(), 9);
  dialog.setCursorType(0);
  EXPECT_EQ(win32::currentCursorId(), 0);
  EXPECT_EQ(dialog.cursorType(), 0);
}

// Builds a 24-bit bitmap file in memory: 54 bytes of headers, then one row. Two pixels take 6
// bytes, and rows are padded to a multiple of four, hence 8.
std::vector<std::uint8_t> twoByOneBmp() {
  std::vector<std::uint8_t> file(54 + 8, 0);
  // Stores the value with its lowest byte first, as the BMP format requires, whatever the byte
  // order of the machine.
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  file[0] = 'B';
  file[1] = 'M';
  // Offset 10 says where the pixels start, 14 gives the size of the info header, 18 and 22 the
  // width and height.
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 1);
  file[26] = 1;
  file[28] = 24;
  const std::uint8_t pixels[] = {0x30, 0x20, 0x10, 0x03, 0x02, 0x01};  // blue, green, red of two pixels
  std::copy(std::begin(pixels), std::end(pixels), file.begin() + 54);
  return file;
}

TEST_F(Dialogs, TheBackgroundBitmapIsCopiedOnErase) {
  win32::addBitmapResource(vlGuiInstance(), "BACKGROUND", twoByOneBmp());
  // Counted before the dialog exists and compared after the inner block has destroyed it, so a
  // bitmap that was not deleted would show as a difference.
  const std::size_t objects = win32::gdiObjectCount();
  {
    TestDialog dialog;
    dialog.loadBitmap("BACKGROUND");
    dialog.loadBitmap("BACKGROUND");  // the first one is deleted
    HDC screen = CreateCompatibleDC(nullptr);
    // The surface is wider than the bitmap, so pixel (2, 0) staying 0 shows that the picture is
    // copied at its own size and not stretched.
    HBITMAP surface = CreateCompatibleBitmap(screen, 3, 3);
    HGDIOBJ stock = SelectObject(screen, surface);
    EXPECT_EQ(SendMessageA(dialog.window(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(screen), 0), 1);
    EXPECT_EQ(win32::bitmapPixel(surface, 0, 0), RGB(0x10, 0x20, 0x30));
    EXPECT_EQ(win32::bitmapPixel(surface, 1, 0), RGB(0x01, 0x02, 0x03));
    EXPECT_EQ(win32::bitmapPixel(surface, 2, 0), 0u);
    // A bitmap cannot be deleted while it is selected into a device context, so the stock one goes
    // back first.
    SelectObject(screen, stock);
    DeleteObject(surface);
    DeleteDC(screen);
  }
  EXPECT_EQ(win32::gdiObjectCount(), objects);
  win32::removeBitmapResources(vlGuiInstance());
}

int gDrawn = 0;
// Answers TRUE for item 1 only, so the result of WM_DRAWITEM can be traced to this callback, and
// the counter tells whether it ran.
BOOL countDrawing(DRAWITEMSTRUCT* item) {
  ++gDrawn;
  return item->itemID == 1 ? TRUE : FALSE;
}

TEST_F(Dialogs, DrawItemCallsOnlyWhatTheLibrarySet) {
  TestDialog dialog;
  HWND label = dialog.createStatic("s", Rect(0, 0, 10, 10), countDrawing);
  HWND plain = dialog.createStatic("p", Rect(0, 0, 10, 10));
  // Puts the same function pointer into the user data by hand. The dialog must not call it, as
  // createStatic was given no callback here; three messages therefore give two drawings.
  SetWindowLongPtrA(plain, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(countDrawing));
  DRAWITEMSTRUCT item{};
  item.hwndItem = label;
  item.itemID = 1;
  gDrawn = 0;
  EXPECT_EQ(SendMessageA(dialog.window(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item)), 1);
  item.itemID = 0;
  EXPECT_EQ(SendMessageA(dialog.window(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item)), 0);
  item.hwndItem = plain;
  EXPECT_EQ(SendMessageA(dialog.window(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&item)), 0);
  EXPECT_EQ(gDrawn, 2);
}

}  // namespace
