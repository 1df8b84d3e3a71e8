/*
 * Owns the single GuiState and fills it once: vlGuiInit stores the instance, builds the window
 * class names, prepares the common controls, registers both classes and settles the font. It has
 * to run before dialogs are created, since they take their class name and instance from here.
 */
#include "objects/VLGui.h"

#include <cstdio>

#include "GuiState.h"
#include "objects/VLModalDialog.h"
#include "objects/VLTabPane.h"
#include "win32/CommonControls.h"
#include "win32/Gdi.h"
#include "win32/WindowClasses.h"

namespace {

// The classes the factories create beyond the system's own.
constexpr DWORD kControlClasses = ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS;

void registerClass(UINT style, WNDPROC procedure, int windowExtra, const char* name, HINSTANCE instance) {
  WNDCLASSA windowClass{};
  windowClass.style = style;
  windowClass.lpfnWndProc = procedure;
  windowClass.cbWndExtra = windowExtra;
  windowClass.hInstance = instance;
  // Windows expects a system colour as its index plus one, so that index 0 differs from a null
  // brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<LONG_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = name;
  RegisterClassA(&windowClass);
}

}  // namespace

// The state is built on the first call, so it is ready whichever source file asks first.
GuiState& guiState() {
  static GuiState state;
  return state;
}

bool vlGuiInit(HINSTANCE instance, HFONT font) {
  GuiState& state = guiState();
  // Once an instance is stored, later calls change nothing, and a different font is ignored.
  if (state.instance != nullptr) {
    return true;
  }
  state.instance = instance;
  // The instance address in the name keeps apart the classes of two modules in one process.
  std::snprintf(state.dialogClass, sizeof(state.dialogClass), "VLModalDialog_%p", static_cast<void*>(instance));
  std::snprintf(state.tabPaneClass, sizeof(state.tabPaneClass), "VLTabPaneClass_%p", static_cast<void*>(instance));
  if (!state.commonControlsReady) {
    const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), kControlClasses};
    state.commonControlsReady = InitCommonControlsEx(&init) != FALSE;
  }
  if (!state.classesRegistered) {
    // The extra window bytes are required because VLModalDialog::windowProc passes messages to
    // DefDlgProcA, which keeps its own data there.
    registerClass(CS_OWNDC, VLModalDialog::windowProc, DLGWINDOWEXTRA, state.dialogClass, instance);
    registerClass(CS_PARENTDC, VLTabPane::windowProc, 0, state.tabPaneClass, instance);
    state.classesRegistered = true;
  }
  state.font = font != nullptr ? font
                               : CreateFontA(-12, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                             CLIP_TT_ALWAYS, ANTIALIASED_QUALITY, 0, "Arial");
  return state.commonControlsReady;
}

HINSTANCE vlGuiInstance() {
  return guiState().instance;
}

HFONT vlGuiFont() {
  return guiState().font;
}

const char* vlDialogClassName() {
  return guiState().dialogClass;
}

const char* vlTabPaneClassName() {
  return guiState().tabPaneClass;
}
