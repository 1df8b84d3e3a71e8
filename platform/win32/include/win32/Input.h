// Keyboard state, the foreground and focus windows, and the mouse cursor. There is no input device: a test sets the
// key state and the foreground and focus windows (win32/WindowingTestHooks.h).
#pragma once

#include "win32/WindowTypes.h"

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;

// Negative while the key is down; bit 0 is its toggle state.
SHORT GetKeyState(int virtualKey);

// Null when no window is in the foreground or it was destroyed.
HWND GetForegroundWindow();
HWND GetFocus();

inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const LPCSTR IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const LPCSTR IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const LPCSTR IDC_CROSS = MAKEINTRESOURCEA(32515);
inline const LPCSTR IDC_SIZENWSE = MAKEINTRESOURCEA(32642);
inline const LPCSTR IDC_SIZENESW = MAKEINTRESOURCEA(32643);
inline const LPCSTR IDC_SIZEWE = MAKEINTRESOURCEA(32644);
inline const LPCSTR IDC_SIZENS = MAKEINTRESOURCEA(32645);

// The system cursors above with a null instance; module cursor resources are not modelled
// (ERROR_RESOURCE_NAME_NOT_FOUND).
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
// Returns the previous cursor; null hides it.
HCURSOR SetCursor(HCURSOR cursor);
