// Window classes of the calling process. A class is found by its name (case-insensitive, at most 255 characters)
// together with the module instance that registered it, or by the atom RegisterClassA returned; the system classes
// "BUTTON", "EDIT", "STATIC" and "COMBOBOX" exist in every process, the common-control classes once
// InitCommonControls(Ex) registered them (win32/CommonControls.h).
#pragma once

#include "platform/Layout.h"
#include "win32/WindowTypes.h"

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_PARENTDC = 0x0080;

inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_BTNFACE = 15;

// The number of window extra bytes a dialog reserves.
inline constexpr int DLGWINDOWEXTRA = 30;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
LAYOUT_SIZE(WNDCLASSA, layout::byWidth(40, 72));
LAYOUT_OFFSET(WNDCLASSA, hInstance, layout::byWidth(16, 24));
LAYOUT_OFFSET(WNDCLASSA, lpszClassName, layout::byWidth(36, 64));

// The class's atom, or 0: ERROR_CLASS_ALREADY_EXISTS when this process's instance has a class of that name,
// ERROR_INVALID_PARAMETER for a null record, procedure or name, a name of 256 characters or more, or extra byte
// counts outside 0 .. 256.
ATOM RegisterClassA(const WNDCLASSA* windowClass);
// FALSE with ERROR_CLASS_DOES_NOT_EXIST for no such class of the instance, ERROR_CLASS_HAS_WINDOWS while windows of
// it exist.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
