// Windows for the window and message tests: a class whose procedure records what it gets and may answer through a
// handler, and a fixture that registers it and runs in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "machine/Clock.h"
#include "win32/WindowingTestHooks.h"
#include "win32/Windows.h"

namespace windowtest {

// The window's user data; set from WM_CREATE's creation parameter.
struct Recorder {
  // Messages stay in order of arrival with repeats kept, so a test can compare the whole sequence.
  std::vector<UINT> messages;
  // An empty optional passes the message on to DefWindowProcA. A set one is the final result even
  // when it holds 0, which a plain LRESULT could not tell apart from no answer.
  std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> handler;

  bool got(UINT message) const {
    for (UINT seen : messages) {
      if (seen == message) {
        return true;
      }
    }
    return false;
  }
};

// A message that arrives before WM_CREATE finds the user data still zero, so it is not recorded
// and gets the default handling. The same holds for a window made without a recorder.
inline LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (recorder != nullptr) {
    // Recorded before the handler runs, so messages that the handler itself causes come later in
    // the list.
    recorder->messages.push_back(message);
    if (recorder->handler) {
      if (const std::optional<LRESULT> answer = recorder->handler(window, message, wParam, lParam)) {
        return *answer;
      }
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The address of a static serves as a unique, non-null instance handle. The function is inline, so
// every source file that includes it gets the same address.
inline HINSTANCE testInstance() {
  static char module;
  return reinterpret_cast<HINSTANCE>(&module);
}

inline constexpr char kClassName[] = "RecordingWindow";

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = recordingProc;
    windowClass.hInstance = testInstance();
    windowClass.cbWndExtra = 16;
    windowClass.lpszClassName = kClassName;
    ASSERT_NE(RegisterClassA(&windowClass), 0);
  }

  // Every window is detached before the first is destroyed, because destroying one can send
  // messages to others. IsWindow skips those already gone, such as children destroyed with their
  // parent. The class goes after its windows, since it cannot be unregistered while one exists,
  // and the queue is emptied so that no message reaches the next test on this thread.
  void TearDown() override {
    for (HWND window : mWindows) {
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);  // the test's recorders are gone
    }
    for (HWND window : mWindows) {
      if (IsWindow(window)) {
        DestroyWindow(window);
      }
    }
    EXPECT_EQ(UnregisterClassA(kClassName, testInstance()), TRUE);
    MSG leftover;
    while (PeekMessageA(&leftover, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  HWND topLevel(Recorder* recorder = nullptr, DWORD style = WS_OVERLAPPED, RECT rect = {10, 20, 210, 170}) {
    // CreateWindowExA takes a size, not edges: the default rectangle gives 210 - 10 = 200 by 170 -
    // 20 = 150.
    HWND window = CreateWindowExA(0, kClassName, "top", style, rect.left, rect.top, rect.right - rect.left,
                                  rect.bottom - rect.top, nullptr, nullptr, testInstance(), recorder);
    mWindows.push_back(window);
    return window;
  }

  HWND child(HWND parent, Recorder* recorder = nullptr, int id = 7) {
    // For a WS_CHILD window the menu argument carries the child's id, widened to pointer size
    // before the cast.
    HWND window = CreateWindowExA(0, kClassName, "child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, parent,
                                  reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), testInstance(), recorder);
    mWindows.push_back(window);
    return window;
  }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
  std::vector<HWND> mWindows;
};

}  // namespace windowtest
