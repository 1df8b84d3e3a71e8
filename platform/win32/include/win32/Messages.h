// Messages: one queue per machine thread, with posted messages, messages sent from other threads and the quit flag.
//
// SendMessageA to a window of the calling thread calls its procedure at once. To another thread's window it queues
// the message and waits (a platform wait, so virtual time holds) until that thread takes it in GetMessageA,
// PeekMessageA or a SendMessageA of its own; while waiting the caller answers messages sent to it. It returns 0 when
// the window's thread ends first. Posted messages are taken oldest first; WM_QUIT (PostQuitMessage) comes when no
// posted message is left, whatever the filter.
#pragma once

#include "platform/Layout.h"
#include "win32/WindowTypes.h"

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
LAYOUT_SIZE(MSG, layout::byWidth(28, 48));
LAYOUT_OFFSET(MSG, wParam, layout::byWidth(8, 16));
LAYOUT_OFFSET(MSG, time, layout::byWidth(16, 32));

// The header of every WM_NOTIFY.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
LAYOUT_SIZE(NMHDR, layout::byWidth(12, 24));

inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_STATIC = 5;

// What WM_DRAWITEM carries in its lParam.
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
LAYOUT_SIZE(DRAWITEMSTRUCT, layout::byWidth(48, 64));
LAYOUT_OFFSET(DRAWITEMSTRUCT, hwndItem, layout::byWidth(20, 24));
LAYOUT_OFFSET(DRAWITEMSTRUCT, rcItem, layout::byWidth(28, 40));

// 0 with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues to the window's thread; a null window posts a thread message to the calling thread.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sets the calling thread's quit flag: its next GetMessageA without posted messages gives WM_QUIT.
void PostQuitMessage(int exitCode);

// Waits for a message for window (null: any; (HWND)-1: thread messages only) in [first, last] (0, 0: any).
// 1 for a message, 0 for WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE for a filter window that does not exist or
// ERROR_INVALID_PARAMETER for a null message.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
// As GetMessageA without waiting: TRUE when a message was there (removed with PM_REMOVE).
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT removeFlags);
// For WM_KEYDOWN of a letter, digit, blank, Enter, Esc or backspace: posts WM_CHAR and returns TRUE.
BOOL TranslateMessage(const MSG* message);
// Calls the procedure of the message's window; 0 for thread messages and windows that are gone.
LRESULT DispatchMessageA(const MSG* message);

// WM_CLOSE destroys the window; WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH, WM_SETFONT and WM_GETFONT keep and read
// the window's text and font; WM_ERASEBKGND and WM_DEVICECHANGE give TRUE; everything else 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The default of dialog classes; here as DefWindowProcA.
LRESULT DefDlgProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls procedure (0 for a null one).
LRESULT CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Wake masks of MsgWaitForMultipleObjects; every mask other than 0 wakes for any message (input is not modelled
// apart from posted and sent messages).
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_ALLINPUT = 0x04FF;

// Waits for one of count handles (as WaitForMultipleObjects, wait for any) or for a message of the calling thread:
// WAIT_OBJECT_0 + count when a posted or sent message or the quit flag is waiting, at once while any is there.
// WAIT_FAILED with ERROR_NOT_SUPPORTED for waitAll, ERROR_INVALID_PARAMETER for a count of MAXIMUM_WAIT_OBJECTS or
// more, a null array with a count, or a wake mask of 0; ERROR_INVALID_HANDLE for a handle that is not waitable.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
