// Common controls: the progress bar, trackbar and tab control classes, registered per process by
// InitCommonControls(Ex), and the messages of those and of the system combo box and button classes.
//
// The controls are models of their state (items, selection, range, position): nothing is drawn, and a control
// notifies its parent only where a message below says so.
#pragma once

#include "platform/Layout.h"
#include "win32/Messages.h"
#include "win32/WindowTypes.h"

inline constexpr char PROGRESS_CLASSA[] = "msctls_progress32";
inline constexpr char TRACKBAR_CLASSA[] = "msctls_trackbar32";
inline constexpr char WC_TABCONTROLA[] = "SysTabControl32";

inline constexpr DWORD ICC_BAR_CLASSES = 0x00000004;  // trackbar
inline constexpr DWORD ICC_TAB_CLASSES = 0x00000008;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x00000020;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
LAYOUT_SIZE(INITCOMMONCONTROLSEX, 8);

// Registers every class above in the calling process.
void InitCommonControls();
// Registers the classes of the ICC_ bits given; FALSE for a null record or a wrong dwSize.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Button styles and messages. BM_CLICK sends WM_COMMAND (id, BN_CLICKED) to the parent; it changes no check state.
inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;

// Combo box: items {text, data} in insertion order, and the selection (-1: none).
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT CBN_SELCHANGE = 1;

// Progress bar: range (0, 100) at first; positions are kept inside the range.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam MAKELPARAM(min, max); returns the old range alike
inline constexpr UINT PBM_SETPOS = WM_USER + 2;    // returns the old position
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Trackbar: range (0, 100) at first; words of TBM_SETRANGE are signed 16-bit values; positions are kept inside the
// range.
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_REVERSED = 0x0200;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;    // wParam redraw, lParam position
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;  // wParam redraw, lParam MAKELPARAM(min, max)
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_ENDTRACK = 8;

// Tab control: items {text, parameter} and the selection (-1: none). TCM_ADJUSTRECT works on one row of tabs 22
// pixels high with a margin of 4 around the display area.
struct TCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
LAYOUT_SIZE(TCITEMA, layout::byWidth(28, 40));
LAYOUT_OFFSET(TCITEMA, lParam, layout::byWidth(24, 32));

inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_PARAM = 0x0008;
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_GETITEMA = TCM_FIRST + 5;     // wParam index, lParam TCITEMA*; TRUE or FALSE
inline constexpr UINT TCM_SETITEMA = TCM_FIRST + 6;     // wParam index, lParam const TCITEMA*; TRUE or FALSE
inline constexpr UINT TCM_INSERTITEMA = TCM_FIRST + 7;  // wParam index (past the end: appends); the index or -1
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;   // the previous selection, -1 for an index out of range
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;  // wParam FALSE: window to display area; TRUE: back
inline constexpr UINT TCN_SELCHANGE = 0U - 551U;
inline constexpr UINT TCN_SELCHANGING = 0U - 552U;
