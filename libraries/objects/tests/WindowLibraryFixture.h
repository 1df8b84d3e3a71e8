// The window library's tests: vlGuiInit once, a host control whose top-level window records what it is sent, and
// virtual time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/Clock.h"
#include "objects/VLControl.h"
#include "objects/VLGui.h"
#include "win32/WindowingTestHooks.h"
#include "win32/Windows.h"

namespace wintest {

inline HINSTANCE libraryInstance() {
  static char module;
  return reinterpret_cast<HINSTANCE>(&module);
}

// What the host window received, in order.
inline std::vector<UINT>& hostMessages() {
  static std::vector<UINT> messages;
  return messages;
}

inline LRESULT hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  hostMessages().push_back(message);
  return DefWindowProcA(window, message, wParam, lParam);
}

// A VLControl over a plain top-level window; records the slots called.
class HostControl : public VLControl {
 public:
  HostControl() {
    mhWnd = CreateWindowExA(0, "LibraryHost", "host", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, libraryInstance(),
                            nullptr);
  }
  ~HostControl() override { DestroyWindow(mhWnd); }

  void onNotifyType1(HWND) override { calls.push_back("type1"); }
  void onNotifyType2(HWND) override { calls.push_back("type2"); }
  void onNotifyType4(HWND) override { calls.push_back("type4"); }
  void dispatchNotify(int32_t type, HWND control) override {
    calls.push_back(std::string("notify ") + std::to_string(type));
    VLControl::dispatchNotify(type, control);
  }
  void endDialog(int32_t result) override { calls.push_back(std::string("end ") + std::to_string(result)); }
  void onShow(bool shown) override { calls.push_back(shown ? "shown" : "hidden"); }

  std::vector<std::string> calls;
};

class WindowLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA host{};
    host.lpfnWndProc = hostProc;
    host.hInstance = libraryInstance();
    host.lpszClassName = "LibraryHost";
    RegisterClassA(&host);
    vlGuiInit(libraryInstance(), nullptr);
  }

  void SetUp() override { hostMessages().clear(); }

  machine::ScopedClockMode mVirtualTime{machine::ClockMode::Virtual};
};

}  // namespace wintest
