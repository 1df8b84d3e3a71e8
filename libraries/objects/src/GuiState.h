// Internal: the window library's process-wide state (include/objects/VLGui.h).
#pragma once

#include "objects/ControlOrigin.h"
#include "win32/WindowTypes.h"

struct GuiState {
  HINSTANCE instance = nullptr;
  HFONT font = nullptr;
  WNDPROC comboProcedure = nullptr;  // the combo box's own procedure, from the first one subclassed
  OriginOffset origin;
  char dialogClass[256] = {};
  char tabPaneClass[256] = {};
  bool commonControlsReady = false;
  bool classesRegistered = false;
};

GuiState& guiState();
