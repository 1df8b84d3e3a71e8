// Windows: classes, creation, the window words, text, destruction, state and geometry; input and message boxes.
#include <gtest/gtest.h>

#include <string>

#include "TestWindows.h"
#include "testing/MachineThreads.h"
#include "win32/DeviceIo.h"

namespace {

using windowtest::kClassName;
using windowtest::Recorder;
using windowtest::testInstance;
using Windows = windowtest::WindowFixture;

// The fixture's class is already registered for this instance. The name here is spelt in lower
// case only, so the refusal also shows that class names are compared without regard to case.
TEST_F(Windows, ClassRegistrationRefusesDuplicatesAndBadRecords) {
  WNDCLASSA again{};
  again.lpfnWndProc = windowtest::recordingProc;
  again.hInstance = testInstance();
  again.lpszClassName = "recordingwindow";
  EXPECT_EQ(RegisterClassA(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  // The cases below hold only a pointer to these characters, so the string has to outlive the
  // loop.
  const std::string longName(256, 'n');
  struct Case {
    WNDPROC procedure;
    const char* name;
    int windowExtra;
  };
  // Each case spoils one field and keeps the other two usable, so a refusal can only come from
  // that field. The extra byte counts are tried from both ends, with -1 below the range and 257
  // above it.
  for (const Case& bad :
       {Case{nullptr, "NoProc", 0}, Case{windowtest::recordingProc, nullptr, 0},
        Case{windowtest::recordingProc, longName.c_str(), 0}, Case{windowtest::recordingProc, "Extra", -1},
        Case{windowtest::recordingProc, "Extra", 257}}) {
    WNDCLASSA record{};
    record.lpfnWndProc = bad.procedure;
    record.lpszClassName = bad.name;
    record.cbWndExtra = bad.windowExtra;
    EXPECT_EQ(RegisterClassA(&record), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegisterClassA(nullptr), 0);
}

TEST_F(Windows, AClassWithWindowsStaysRegistered) {
  WNDCLASSA record{};
  record.lpfnWndProc = DefWindowProcA;
  record.hInstance = testInstance();
  record.lpszClassName = "Busy";
  // The atom is kept because the window below names its class by atom, while the unregistering
  // goes by name. Both have to lead to the same class.
  const ATOM atom = RegisterClassA(&record);
  ASSERT_NE(atom, 0);
  // MAKEINTRESOURCEA puts the atom where the class name pointer would be, so no string is compared
  // here.
  HWND window =
      CreateWindowExA(0, MAKEINTRESOURCEA(atom), "by atom", 0, 0, 0, 10, 10, nullptr, nullptr, testInstance(), nullptr);
  ASSERT_NE(window, nullptr);
  // The same call is made three times and its result depends on the state: refused while a window
  // lives, accepted once that window is destroyed, and then refused with another error because the
  // class is gone.
  EXPECT_EQ(UnregisterClassA("Busy", testInstance()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_EQ(DestroyWindow(window), TRUE);
  EXPECT_EQ(UnregisterClassA("Busy", testInstance()), TRUE);
  EXPECT_EQ(UnregisterClassA("Busy", testInstance()), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(Windows, AClassBelongsToItsInstanceAndProcess) {
  // The class name is right but the instance is null, which is enough to miss the class: the
  // lookup goes by name and instance together.
  EXPECT_EQ(CreateWindowExA(0, kClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // Name and instance now both match, yet the lookup fails because classes are registered per
  // process. The error is read inside the lambda since the last error belongs to the thread that
  // made the call.
  testkit::runIn(machine::Process::create(), [] {
    EXPECT_EQ(CreateWindowExA(0, kClassName, "", 0, 0, 0, 1, 1, nullptr, nullptr, testInstance(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  });
}

TEST_F(Windows, CreationKeepsItsArgumentsAndSendsWmCreate) {
  // The recorder has to be given at creation, because WM_CREATE is sent before the creating call
  // returns and could not be caught later.
  Recorder recorder;
  HWND parent = topLevel(&recorder);
  ASSERT_NE(parent, nullptr);
  EXPECT_TRUE(recorder.got(WM_CREATE));
  Recorder childRecorder;
  // For a child window the menu argument of the creation carries its id, so 42 has to come back
  // through GWL_ID below.
  HWND control = child(parent, &childRecorder, 42);
  ASSERT_NE(control, nullptr);

  const win32::WindowSnapshot seen = win32::windowSnapshot(control);
  EXPECT_EQ(seen.className, kClassName);
  EXPECT_EQ(seen.text, "child");
  EXPECT_EQ(seen.style, WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(seen.parent, parent);
  EXPECT_EQ(seen.instance, testInstance());
  // The snapshot stores edges, not sizes: a left edge of 5 and a right edge of 55 mean a width of
  // 50.
  EXPECT_EQ(seen.rect.left, 5);
  EXPECT_EQ(seen.rect.right, 55);
  EXPECT_EQ(seen.threadId, GetCurrentThreadId());
  EXPECT_EQ(GetWindowLongPtrA(control, GWL_ID), 42);
  EXPECT_EQ(GetParent(control), parent);
  EXPECT_EQ(GetParent(parent), nullptr);
}

TEST_F(Windows, CreationFailures) {
  // Two different failures for a child style: with no parent at all the style itself is refused,
  // and with a parent value that names no window the handle is.
  EXPECT_EQ(CreateWindowExA(0, kClassName, "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, testInstance(), nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
  EXPECT_EQ(CreateWindowExA(0, kClassName, "", WS_CHILD, 0, 0, 1, 1, reinterpret_cast<HWND>(0x4), nullptr,
                            testInstance(), nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

  Recorder refusing;
  // Answering -1 to WM_CREATE vetoes the creation. For other messages the handler returns nullopt
  // and so gives no answer of its own.
  refusing.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_CREATE) {
      return -1;
    }
    return std::nullopt;
  };
  // The window already exists when WM_CREATE reaches it, so a veto has to take it down again: the
  // caller gets null, the procedure sees WM_DESTROY, and no top-level window is left behind.
  EXPECT_EQ(topLevel(&refusing), nullptr);
  EXPECT_TRUE(refusing.got(WM_DESTROY));
  EXPECT_TRUE(win32::topLevelWindows().empty());
}

TEST_F(Windows, WindowWordsAndExtraBytes) {
  HWND window = topLevel();
  // Setting a window word returns its previous value, which is 0 for user data that was never set.
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 77);
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(windowtest::recordingProc));
  // The old procedure comes back from the swap, which is what lets a subclassing caller restore it
  // or pass messages on to it.
  EXPECT_EQ(SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA)),
            reinterpret_cast<LONG_PTR>(windowtest::recordingProc));
  EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(DefWindowProcA));

  // The class has 16 extra bytes, and a slot must fit in them whole. With 8-byte pointers the last
  // valid offset is 16 - 8 = 8; offset 9 would need byte 16, which is already outside.
  const int lastSlot = 16 - static_cast<int>(sizeof(LONG_PTR));
  EXPECT_EQ(SetWindowLongPtrA(window, lastSlot, 5), 0);
  EXPECT_EQ(GetWindowLongPtrA(window, lastSlot), 5);
  for (int outside : {lastSlot + 1, 16, -100}) {
    // Zero is also a valid stored value, so only the last error tells a failure from a success. It
    // is cleared first to keep an older error from passing for this one.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(window, outside), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << outside;
    EXPECT_EQ(SetWindowLongPtrA(window, outside, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << outside;
  }
  EXPECT_EQ(GetWindowLongPtrA(reinterpret_cast<HWND>(0x8), GWLP_USERDATA), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, TextIsCutToTheBuffer) {
  HWND window = topLevel();
  EXPECT_EQ(SetWindowTextA(window, "Settings"), TRUE);
  EXPECT_EQ(GetWindowTextLengthA(window), 8);
  // The buffer starts filled, so what the calls write can be told from what was there before. Its
  // five bytes hold four characters and the terminator, hence a result of 4 and "Sett".
  char text[5] = "xxxx";
  EXPECT_EQ(GetWindowTextA(window, text, sizeof(text)), 4);
  EXPECT_STREQ(text, "Sett");
  // A failing call still empties the buffer, so a caller that ignores the result reads an empty
  // string and not the earlier text.
  EXPECT_EQ(GetWindowTextA(reinterpret_cast<HWND>(0x8), text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(Windows, DestructionTakesTheChildrenAndNeverReusesHandles) {
  std::vector<HWND> destroyed;
  Recorder parentRecorder;
  Recorder childRecorder;
  // Both recorders share this handler, so the vector holds the order across the two windows: the
  // parent hears WM_DESTROY before its child.
  const auto noteDestroy = [&](HWND window, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message == WM_DESTROY) {
      destroyed.push_back(window);
    }
    return std::nullopt;
  };
  parentRecorder.handler = noteDestroy;
  childRecorder.handler = noteDestroy;
  HWND parent = topLevel(&parentRecorder);
  HWND control = child(parent, &childRecorder);
  EXPECT_EQ(DestroyWindow(parent), TRUE);
  EXPECT_EQ(destroyed, (std::vector<HWND>{parent, control}));
  EXPECT_EQ(IsWindow(parent), FALSE);
  EXPECT_EQ(IsWindow(control), FALSE);
  // A new window must not get either of the old values. Otherwise the stale handle used below
  // would destroy the new window instead of failing.
  HWND next = topLevel();
  EXPECT_NE(next, parent);
  EXPECT_NE(next, control);
  EXPECT_EQ(DestroyWindow(parent), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, OnlyTheOwningThreadDestroys) {
  HWND window = topLevel();
  HANDLE thread = testkit::startThread([window] {
    // Another thread of the same process is refused, with access denied and not an invalid handle:
    // the window exists but belongs to its creator.
    EXPECT_EQ(DestroyWindow(window), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    return DWORD{0};
  });
  // The attempt has to be over before the window is checked, or the check could pass simply by
  // coming first.
  testkit::joinThread(thread);
  EXPECT_EQ(IsWindow(window), TRUE);
}

TEST_F(Windows, VisibilityAndEnablingNotifyOnChangeOnly) {
  Recorder recorder;
  HWND parent = topLevel(&recorder);
  HWND control = child(parent);
  EXPECT_EQ(IsWindowVisible(control), FALSE);  // the parent is hidden
  // ShowWindow returns the earlier visibility, not success, so the first show of a hidden window
  // gives FALSE.
  EXPECT_EQ(ShowWindow(parent, SW_SHOW), FALSE);
  EXPECT_EQ(IsWindowVisible(control), TRUE);
  // The window is already visible, so restoring it sends no WM_SHOWWINDOW. The count of 2 below
  // comes from the show before and the hide after.
  EXPECT_EQ(ShowWindow(parent, SW_RESTORE), TRUE);
  EXPECT_EQ(ShowWindow(parent, SW_HIDE), TRUE);
  EXPECT_EQ(std::count(recorder.messages.begin(), recorder.messages.end(), WM_SHOWWINDOW), 2);

  EXPECT_EQ(IsWindowEnabled(parent), TRUE);
  // EnableWindow returns whether the window was disabled before the call, which gives FALSE, TRUE,
  // TRUE for this sequence. The second disabling changes nothing, so WM_ENABLE is heard twice and
  // not three times.
  EXPECT_EQ(EnableWindow(parent, FALSE), FALSE);
  EXPECT_EQ(IsWindowEnabled(parent), FALSE);
  EXPECT_EQ(EnableWindow(parent, FALSE), TRUE);
  EXPECT_EQ(EnableWindow(parent, TRUE), TRUE);
  EXPECT_EQ(std::count(recorder.messages.begin(), recorder.messages.end(), WM_ENABLE), 2);
  EXPECT_EQ(IsWindowEnabled(nullptr), FALSE);
}

TEST_F(Windows, ClientAreaIsWhatTheFrameLeaves) {
  struct Case {
    DWORD style;
    DWORD exStyle;
    LONG width;
    LONG height;
  };
  // All windows are 200 x 150 outside. WS_OVERLAPPED has the value 0 and still brings a frame and
  // a caption, taking 8 from the width and 32 from the height; the tool window's caption is 6
  // lower. A bare popup loses nothing, and a border takes 1 on each side.
  for (const Case& c : {Case{WS_OVERLAPPED, 0, 192, 118}, Case{WS_OVERLAPPED, WS_EX_TOOLWINDOW, 192, 124},
                        Case{WS_POPUP, 0, 200, 150}, Case{WS_POPUP | WS_BORDER, 0, 198, 148}}) {
    HWND window =
        CreateWindowExA(c.exStyle, kClassName, "", c.style, 0, 0, 200, 150, nullptr, nullptr, testInstance(), nullptr);
    mWindows.push_back(window);
    RECT client{};
    ASSERT_EQ(GetClientRect(window, &client), TRUE);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height
    // themselves.
    EXPECT_EQ(client.right, c.width) << c.style << " " << c.exStyle;
    EXPECT_EQ(client.bottom, c.height) << c.style << " " << c.exStyle;
  }
}

TEST_F(Windows, SetWindowPosMovesSizesAndRaises) {
  HWND first = topLevel();
  HWND second = topLevel();
  // A greater zOrder is nearer the top, and a new window starts above the older ones.
  EXPECT_GT(win32::windowSnapshot(second).zOrder, win32::windowSnapshot(first).zOrder);
  // The two flags make the call ignore the zeros for position and size. The rectangle read below
  // still runs from 10 to 210, so only the order changed.
  EXPECT_EQ(SetWindowPos(first, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), TRUE);
  EXPECT_GT(win32::windowSnapshot(first).zOrder, win32::windowSnapshot(second).zOrder);
  RECT rect{};
  GetWindowRect(first, &rect);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right, 210);

  // Position and size turn into edges: 3 + 50 = 53 on the right and 4 + 60 = 64 at the bottom.
  EXPECT_EQ(SetWindowPos(first, nullptr, 3, 4, 50, 60, SWP_NOZORDER | SWP_SHOWWINDOW), TRUE);
  GetWindowRect(first, &rect);
  EXPECT_EQ(rect.left, 3);
  EXPECT_EQ(rect.top, 4);
  EXPECT_EQ(rect.right, 53);
  EXPECT_EQ(rect.bottom, 64);
  EXPECT_EQ(IsWindowVisible(first), TRUE);
  // Placing a window directly behind another given one is refused here, with an error of its own
  // and not as a bad handle.
  EXPECT_EQ(SetWindowPos(first, second, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(Windows, InvalidatedAreasAreJoined) {
  HWND window = topLevel();
  EXPECT_EQ(win32::windowSnapshot(window).invalid.right, 0);
  // The joined area is the smallest rectangle around both: left min(1, 5) = 1, top min(2, 0) = 0,
  // right max(10, 20) = 20, bottom max(12, 8) = 12. Neither rectangle contains the other, so
  // keeping just one of them would fail.
  const RECT a{1, 2, 10, 12};
  const RECT b{5, 0, 20, 8};
  EXPECT_EQ(InvalidateRect(window, &a, FALSE), TRUE);
  // Only this second call asks for erasing, and that is enough to mark the whole joined area.
  EXPECT_EQ(InvalidateRect(window, &b, TRUE), TRUE);
  const win32::WindowSnapshot seen = win32::windowSnapshot(window);
  EXPECT_EQ(seen.invalid.left, 1);
  EXPECT_EQ(seen.invalid.top, 0);
  EXPECT_EQ(seen.invalid.right, 20);
  EXPECT_EQ(seen.invalid.bottom, 12);
  EXPECT_TRUE(seen.erase);
  EXPECT_EQ(InvalidateRect(nullptr, nullptr, FALSE), FALSE);
}

TEST_F(Windows, FindWindowLooksAtTopLevelWindowsOnly) {
  HWND parent = topLevel();
  SetWindowTextA(parent, "Tarvik");
  child(parent);
  EXPECT_EQ(FindWindowA("RECORDINGWINDOW", "Tarvik"), parent);
  // A null class name matches windows of whatever class, leaving the title to decide.
  EXPECT_EQ(FindWindowA(nullptr, "Tarvik"), parent);
  // The child does carry this class and text, but the search does not go down into children.
  EXPECT_EQ(FindWindowA(kClassName, "child"), nullptr);
  EXPECT_EQ(FindWindowA("Other", nullptr), nullptr);
}

TEST_F(Windows, ForegroundAndFocusAreWhatTheTestSetUntilDestroyed) {
  HWND window = topLevel();
  // Creating a window gives it neither foreground nor focus; both stay as they were until a test
  // sets them.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  win32::setForegroundWindow(window);
  win32::setFocusWindow(window);
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_EQ(GetFocus(), window);
  // Destruction has to clear both, or later callers would be handed a dead window.
  DestroyWindow(window);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(Input, KeyStateIsWhatTheTestSet) {
  win32::setKeyState(VK_SHIFT, true);
  // The second flag is the toggle. GetKeyState reports a held key in the sign bit, so it is tested
  // as negative, and the toggle in the lowest bit, so a toggled key that is up gives exactly 1.
  win32::setKeyState(VK_CONTROL, false, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(VK_CONTROL), 1);
  EXPECT_EQ(GetKeyState(VK_MENU), 0);
  // Key state is shared by the tests and no fixture resets it here, so it is cleared by hand.
  win32::clearKeyState();
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

TEST(Input, SystemCursorsLoadAndSet) {
  for (LPCSTR id : {IDC_ARROW, IDC_WAIT, IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZEWE}) {
    const HCURSOR cursor = LoadCursorA(nullptr, id);
    ASSERT_NE(cursor, nullptr);
    // Loading a system cursor twice gives the same handle, which the comparison after the loop
    // relies on.
    EXPECT_EQ(LoadCursorA(nullptr, id), cursor);
    SetCursor(cursor);
    EXPECT_EQ(win32::currentCursorId(), static_cast<WORD>(reinterpret_cast<ULONG_PTR>(id)));
  }
  // SetCursor returns the cursor it replaces, and that is the last one of the loop, IDC_SIZEWE.
  EXPECT_EQ(SetCursor(nullptr), LoadCursorA(nullptr, IDC_SIZEWE));
  EXPECT_EQ(win32::currentCursorId(), 0);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
  // With an instance given, the cursor is looked for among that module's resources, where the
  // system's arrow is not found.
  EXPECT_EQ(LoadCursorA(testInstance(), IDC_ARROW), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(MessageBoxes, TheDefaultButtonAnswersWithoutAPolicy) {
  struct Case {
    UINT type;
    int answer;
  };
  // The default button flag picks by position: the second of OK and Cancel is Cancel. Yes and No
  // have no third button, so MB_DEFBUTTON3 falls back to the first and the answer is IDYES.
  for (const Case& c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL | MB_ICONWARNING, IDOK},
                        Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}, Case{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                        Case{MB_YESNO | MB_DEFBUTTON3, IDYES}, Case{MB_RETRYCANCEL, IDRETRY}}) {
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.type), c.answer) << c.type;
  }
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 6), 0);
  // These boxes were recorded too, and are dropped so that they do not show up in another test's
  // list.
  win32::clearMessageBoxCalls();
}

TEST(MessageBoxes, APolicyAnswersAndEveryBoxIsRecorded) {
  win32::clearMessageBoxCalls();
  win32::setMessageBoxPolicy([](const win32::MessageBoxCall& call) { return call.text == "Quit?" ? IDCANCEL : IDOK; });
  EXPECT_EQ(MessageBoxA(nullptr, "Quit?", "Tarvik", MB_OKCANCEL | MB_ICONINFORMATION), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "Done", nullptr, MB_OK), IDOK);
  // The policy is global, so it is removed before the checks: an assertion that ends the test
  // early then cannot leave it in force for other tests.
  win32::setMessageBoxPolicy(nullptr);
  const std::vector<win32::MessageBoxCall> calls = win32::messageBoxCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].caption, "Tarvik");
  EXPECT_EQ(calls[0].type, MB_OKCANCEL | MB_ICONINFORMATION);
  // The second box was given a null caption and is recorded with the default title.
  EXPECT_EQ(calls[1].caption, "Error");
  win32::clearMessageBoxCalls();
}

}  // namespace
