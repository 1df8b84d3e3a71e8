// Test hooks of the window, message and GDI services: the input a user would give, the answers of message boxes,
// what a window, control or bitmap holds, and faults to inject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/WindowTypes.h"

namespace win32 {

// Key state read by GetKeyState.
void setKeyState(int virtualKey, bool down, bool toggled = false);
// Releases every key.
void clearKeyState();
void setForegroundWindow(HWND window);
void setFocusWindow(HWND window);

// The IDC_ number of the cursor SetCursor set last (0: none).
WORD currentCursorId();

struct MessageBoxCall {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
// Answers every MessageBoxA; an empty policy answers the default button.
void setMessageBoxPolicy(std::function<int(const MessageBoxCall&)> policy);
// The boxes shown since the last clear, oldest first.
std::vector<MessageBoxCall> messageBoxCalls();
void clearMessageBoxCalls();

// What a window holds; valid is false for a handle that is not a window.
struct WindowSnapshot {
  bool valid = false;
  std::string className;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  HINSTANCE instance = nullptr;
  RECT rect{};
  HFONT font = nullptr;
  RECT invalid{};  // empty when nothing was invalidated
  bool erase = false;
  std::uint64_t zOrder = 0;  // higher is nearer the top
  DWORD threadId = 0;
};
WindowSnapshot windowSnapshot(HWND window);

// The next GetMessageA of the calling thread fails with -1.
void failNextGetMessage();
// Sends message to window with a deadline on the machine clock; false when it timed out before the window's thread
// took it or that thread ended. A message taken before the deadline is waited for to the end.
bool sendMessageWithin(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::uint32_t milliseconds,
                       LRESULT* result);
// The top-level windows, oldest first.
std::vector<HWND> topLevelWindows();

// Selects tab index as a click would: TCN_SELCHANGING to the parent, the new selection, TCN_SELCHANGE.
void clickTab(HWND tabControl, int index);
// A trackbar's tick frequency (0 for another window).
int trackbarTicFrequency(HWND trackbar);

// A bitmap resource of instance, named by text or MAKEINTRESOURCEA, held as the bytes of a BMP file.
void addBitmapResource(HINSTANCE instance, LPCSTR name, std::vector<std::uint8_t> bmpFile);
void removeBitmapResources(HINSTANCE instance);
// A bitmap's pixel (0 outside it) and its setter.
COLORREF bitmapPixel(HBITMAP bitmap, int x, int y);
void setBitmapPixel(HBITMAP bitmap, int x, int y, COLORREF color);
// The bitmap selected into a device context (null for another handle).
HBITMAP selectedBitmap(HDC dc);
// Live fonts, bitmaps and device contexts, stock objects not counted.
std::size_t gdiObjectCount();

}  // namespace win32
