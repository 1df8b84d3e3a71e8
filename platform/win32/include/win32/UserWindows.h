// Windows: creation and destruction, the window words, text, state and geometry.
//
// Windows live in one table of the machine; a handle is never reused. A window belongs to the thread that created it:
// its messages are queued to that thread (win32/Messages.h), only that thread may destroy it, and it goes when the
// thread ends (without WM_DESTROY). Creation sends
// WM_CREATE (a result of -1 fails the creation); destruction sends WM_DESTROY to the window and then to its
// children. Painting is not modelled: an invalidated area is recorded, never painted, and no WM_PAINT is generated.
//
// Geometry: a child's rectangle is in its parent's client coordinates, a top-level window's on the screen. A
// top-level window has a frame of 4 pixels with a caption row of 24 (18 for WS_EX_TOOLWINDOW), unless it is a
// WS_POPUP without WS_CAPTION; a child has one pixel of frame with WS_BORDER. The client area is what the frame
// leaves.
#pragma once

#include "platform/Layout.h"
#include "win32/WindowClasses.h"
#include "win32/WindowTypes.h"

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_POPUP = 0x80000000;

inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Indexes of Get/SetWindowLongPtrA; offsets from 0 address the class's window extra bytes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(static_cast<LONG_PTR>(1));
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2));

// What WM_CREATE carries in its lParam.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
LAYOUT_SIZE(CREATESTRUCTA, layout::byWidth(48, 80));

// A child (WS_CHILD) needs a parent (ERROR_TLW_WITH_WSCHILD without one) and takes menu as its id; a top-level
// window takes parent as its owner. ERROR_CANNOT_FIND_WND_CLASS for an unknown class, ERROR_INVALID_WINDOW_HANDLE
// for a parent that is not a window. CW_USEDEFAULT places at 0 and sizes 640 x 480.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
// ERROR_ACCESS_DENIED (win32/DeviceIo.h) from another thread than the window's.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

// 0 with ERROR_INVALID_WINDOW_HANDLE, or ERROR_INVALID_INDEX for an unknown index or extra bytes beyond the class's.
LONG_PTR GetWindowLongPtrA(HWND window, int index);
// Returns the previous value (0 on failure, as above).
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// Copies at most maxCount - 1 characters and a NUL; returns the characters copied (0 on failure, with "").
int GetWindowTextA(HWND window, LPSTR text, int maxCount);
int GetWindowTextLengthA(HWND window);
// Sends WM_SETTEXT; null sets "".
BOOL SetWindowTextA(HWND window, LPCSTR text);

// A child's parent, a WS_POPUP window's owner, else null.
HWND GetParent(HWND window);
// The first top-level window whose class (case-insensitive) and text match; a null argument matches every window.
HWND FindWindowA(LPCSTR className, LPCSTR windowName);

// Whether the window was visible before; sends WM_SHOWWINDOW when the visibility changes.
BOOL ShowWindow(HWND window, int command);
// The window and all its ancestors have WS_VISIBLE.
BOOL IsWindowVisible(HWND window);
// Whether the window was disabled before; sends WM_ENABLE when the state changes.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);

// insertAfter: HWND_TOP, HWND_TOPMOST and HWND_NOTOPMOST raise the window above all others, HWND_BOTTOM lowers it;
// another window as insertAfter is not supported (ERROR_NOT_SUPPORTED). No WM_SIZE or WM_MOVE is sent.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Adds rect (client coordinates; null: the whole client area) to the window's invalid area; FALSE for a null
// window.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);

// Searches the children of parent (null: the top-level windows) after childAfter (null: from the first), in
// creation order, matching as FindWindowA. Null when none matches, with ERROR_INVALID_WINDOW_HANDLE when parent or
// childAfter is not a window (childAfter must be one of the searched windows).
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
// The id of the thread that created the window, and its process's id in *processId (when not null). 0 with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
