// Routing of control notifications to the VLControl that owns their window: WM_COMMAND, WM_HSCROLL/WM_VSCROLL and
// the tab control's WM_NOTIFY. The decisions are tables of the id word and the notification code.
#pragma once

#include <cstdint>

#include "win32/Messages.h"
#include "win32/WindowTypes.h"

class VLControl;

enum class CommandAction { none, notify, notifyThenEnd1, notifyThenEnd2 };
enum class ScrollAction { notHandled, notifyHandled, handled };

CommandAction commandAction(LONG_PTR idWord, WORD notifyCode);
ScrollAction scrollAction(LONG_PTR idWord, WORD scrollCode);

// Nothing when either is null.
void routeCommand(VLControl* object, WPARAM wParam, HWND control);
// Whether the scroll message was handled.
bool routeScroll(VLControl* object, WPARAM wParam, HWND control);
// Hides the tab control's current page on TCN_SELCHANGING and shows it on TCN_SELCHANGE.
void routeNotify(VLControl* object, const NMHDR* header);
