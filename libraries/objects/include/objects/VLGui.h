// The window library's process-wide state, prepared once by vlGuiInit before any window is made. The library is
// used from GUI threads that do not race on this state.
#pragma once

#include "win32/WindowTypes.h"

// Keeps instance, registers the dialog and tab-pane classes, readies the common controls the factories use and
// chooses the font (font, or bold 12-pixel Arial). True at once when an instance is kept already; otherwise whether
// the common controls could be readied.
bool vlGuiInit(HINSTANCE instance, HFONT font);

HINSTANCE vlGuiInstance();
HFONT vlGuiFont();
// "VLModalDialog_%p" and "VLTabPaneClass_%p" of the instance.
const char* vlDialogClassName();
const char* vlTabPaneClassName();
