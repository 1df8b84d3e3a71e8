/*
 * Defines the built-in window classes, makes the state object behind each control kind, and
 * records which common-control groups a process has initialised. A class ties a window procedure
 * to a ControlKind, and makeControlModel turns that kind into the model the procedure works on, so
 * the two must agree. The init calls set ICC_ bits per process under the window table's lock.
 */
#include "win32/CommonControls.h"

#include "ControlModels.h"
#include "machine/Process.h"

namespace win32 {

namespace {

// requiredInit holds the ICC_ bit of the group the class belongs to; 0 marks a class that exists
// without initialisation.
std::shared_ptr<const WindowClass> systemClass(const char* name, WNDPROC procedure, ControlKind control,
                                               DWORD requiredInit) {
  auto added = std::make_shared<WindowClass>();
  added->name = name;
  added->procedure = procedure;
  added->control = control;
  added->requiredInit = requiredInit;
  return added;
}

}  // namespace

std::vector<std::shared_ptr<const WindowClass>> systemClasses() {
  return {systemClass("BUTTON", buttonProc, ControlKind::Button, 0),
          systemClass("EDIT", DefWindowProcA, ControlKind::None, 0),
          systemClass("STATIC", DefWindowProcA, ControlKind::None, 0),
          systemClass("COMBOBOX", comboBoxProc, ControlKind::ComboBox, 0),
          systemClass(PROGRESS_CLASSA, progressProc, ControlKind::ProgressBar, ICC_PROGRESS_CLASS),
          systemClass(TRACKBAR_CLASSA, trackbarProc, ControlKind::Trackbar, ICC_BAR_CLASSES),
          systemClass(WC_TABCONTROLA, tabControlProc, ControlKind::TabControl, ICC_TAB_CLASSES)};
}

// Progress bars and trackbars share RangeModel. A kind without a model yields null, which is
// normal for EDIT and STATIC.
std::unique_ptr<ControlModel> makeControlModel(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button:
      return std::make_unique<ButtonModel>();
    case ControlKind::ComboBox:
      return std::make_unique<ComboBoxModel>();
    case ControlKind::ProgressBar:
    case ControlKind::Trackbar:
      return std::make_unique<RangeModel>();
    case ControlKind::TabControl:
      return std::make_unique<TabControlModel>();
    case ControlKind::None:
      break;
  }
  return nullptr;
}

}  // namespace win32

void InitCommonControls() {
  std::lock_guard held(win32::WindowTable::instance().lock());
  // Bits are only added, so repeated or differing init calls accumulate for the process.
  win32::WindowTable::instance().commonControls(machine::Process::current().id()) |= ICC_WIN95_CLASSES;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // A record whose dwSize does not match is refused before dwICC is read, and the process's bits
  // stay as they were.
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
    return FALSE;
  }
  std::lock_guard held(win32::WindowTable::instance().lock());
  win32::WindowTable::instance().commonControls(machine::Process::current().id()) |= init->dwICC;
  return TRUE;
}
