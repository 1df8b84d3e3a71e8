/*
 * Creates the child controls of a window and supplies the default, mostly empty, event handlers
 * that derived classes override. The factories go through createControl, which applies the shared
 * origin, instance and font and stores the id word that message routing reads later. Controls with
 * a drawing function are also entered in a process-wide list, guarded by ListLock, and
 * ownerDrawFunctionOf consults it when a draw request arrives. Combo boxes are subclassed so that
 * the parent sees the Esc key too.
 */
#include "objects/VLControl.h"

#include <algorithm>
#include <vector>

#include "GuiState.h"
#include "ListLock.h"
#include "objects/ControlHelpers.h"
#include "objects/ControlIds.h"
#include "win32/CommonControls.h"
#include "win32/Input.h"
#include "win32/UserWindows.h"

namespace {

constexpr DWORD kPushButtonStyle = 0x50010000;
constexpr DWORD kCheckBoxStyle = 0x50010002;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
constexpr DWORD kGroupBoxStyle = 0x50010007;
constexpr DWORD kBitmapStaticStyle = 0x5000020E;
constexpr DWORD kOwnerDrawnComboStyle = 0x50210213;
constexpr DWORD kComboStyle = 0x50210003;
constexpr int32_t kComboDropDownHeight = 200;
constexpr DWORD kProgressStyle = 0x50010001;
constexpr DWORD kRadioStyle = 0x50010004;
constexpr DWORD kVerticalSliderStyle = 0x5001020B;
constexpr DWORD kHorizontalSliderStyle = 0x50010209;
constexpr DWORD kOwnerDrawnStaticStyle = 0x5000000D;
constexpr DWORD kStaticStyle = 0x50000000;
constexpr DWORD kTabControlStyle = 0x56010000;

// The owner-drawn controls the library made and the drawing function it set as their user data.
struct OwnerDrawn {
  HWND control;
  VLDrawFunction draw;
};

// Both users of this list hold ListLock while they work with it.
std::vector<OwnerDrawn>& ownerDrawn() {
  static std::vector<OwnerDrawn> controls;
  return controls;
}

void setOwnerDraw(HWND control, VLDrawFunction draw) {
  ListLock guard;
  auto& controls = ownerDrawn();
  // Drops an older entry for the same handle, since Windows can reuse handles, and sweeps out
  // destroyed windows so the list doesn't keep growing.
  std::erase_if(controls,
                [control](const OwnerDrawn& entry) { return entry.control == control || !IsWindow(entry.control); });
  SetWindowLongPtrA(control, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(draw));
  controls.push_back({control, draw});
}

// Esc in an open combo box first goes to the dialog; then the combo box's own procedure gets every message.
LRESULT comboSubclassProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
    const HWND parent = GetParent(box);
    if (parent != nullptr) {
      // Calls the parent's procedure directly, so the parent has handled the key before the combo
      // box sees it.
      CallWindowProcA(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(parent, GWLP_WNDPROC)), parent, message, wParam,
                      lParam);
    }
  }
  return CallWindowProcA(guiState().comboProcedure, box, message, wParam, lParam);
}

// Only the first replaced procedure is stored. The boxes are made from the same COMBOBOX class, so
// comboSubclassProc can chain them all to that one.
void subclassCombo(HWND box) {
  const auto previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(comboSubclassProc)));
  if (guiState().comboProcedure == nullptr) {
    guiState().comboProcedure = previous;
  }
}

}  // namespace

// False means the close was not dealt with here; VLModalDialog then ends itself with -1.
bool VLControl::onClose() {
  return false;
}

void VLControl::onNotifyType1(HWND) {}
void VLControl::onNotifyType2(HWND) {}
void VLControl::onNotifyType4(HWND) {}

// Compares the whole value, and types other than 1, 2 and 4 are ignored.
void VLControl::dispatchNotify(int32_t type, HWND control) {
  switch (type) {
    case 1:
      onNotifyType1(control);
      break;
    case 2:
      onNotifyType2(control);
      break;
    case 4:
      onNotifyType4(control);
      break;
    default:
      break;
  }
}

void VLControl::endDialog(int32_t) {}
void VLControl::onUserMessage(LPARAM) {}
void VLControl::onShow(bool) {}
void VLControl::onKeyDown(int32_t, bool, bool, bool) {}

VLControl::~VLControl() = default;

// Positions in rect are relative to the current shared origin: x = 10 with an origin dx of 5
// creates the control at 15. Returns null if Windows refuses to create the window.
HWND VLControl::createControl(DWORD exStyle, const char* className, const char* text, DWORD style, const Rect& rect,
                              LONG_PTR idWord) {
  const OriginOffset origin = guiState().origin;
  const HWND control = CreateWindowExA(exStyle, className, text, style, rect.x + origin.dx, rect.y + origin.dy,
                                       rect.width, rect.height, mhWnd, nullptr, guiState().instance, nullptr);
  if (control == nullptr) {
    return nullptr;
  }
  // Without a shared font the control keeps the one Windows gives it.
  if (guiState().font != nullptr) {
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(guiState().font), TRUE);
  }
  // The id word is set only now, so messages the control sends during creation don't carry it yet.
  SetWindowLongPtrA(control, GWL_ID, idWord);
  return control;
}

HWND VLControl::createPushButton(const char* text, const Rect& rect, bool isDefault, bool isCancel) {
  return createControl(0, "BUTTON", text, kPushButtonStyle | (isDefault ? BS_DEFPUSHBUTTON : 0), rect,
                       pushButtonId(isDefault, isCancel));
}

HWND VLControl::createCheckBox(const char* text, const Rect& rect) {
  return createControl(0, "BUTTON", text, kCheckBoxStyle, rect, kKindCheckBox);
}

HWND VLControl::createEdit(const char* text, const Rect& rect) {
  return createControl(0, "EDIT", text, kEditStyle, rect, kKindPlain);
}

HWND VLControl::createGroupBox(const char* text, const Rect& rect) {
  return createControl(0, "BUTTON", text, kGroupBoxStyle, rect, kKindRadio);
}

HWND VLControl::createBitmapStatic(const char* text, const Rect& rect) {
  return createControl(0, "STATIC", text, kBitmapStaticStyle, rect, kKindPlain);
}

HWND VLControl::createComboBox(const Rect& rect, VLDrawFunction draw) {
  // Windows counts the opened list in a combo box's height, so a rect 24 high is created 224 high.
  const Rect dropped(rect.x, rect.y, rect.width, rect.height + kComboDropDownHeight);
  const HWND box = createControl(0, "COMBOBOX", "cbx", draw != nullptr ? kOwnerDrawnComboStyle : kComboStyle, dropped,
                                 kKindComboBox);
  if (box == nullptr) {
    return nullptr;
  }
  // The drawing function is registered after creation because the list needs the handle. A draw
  // request sent during creation finds no function and gets default handling.
  if (draw != nullptr) {
    setOwnerDraw(box, draw);
  }
  subclassCombo(box);
  return box;
}

HWND VLControl::createProgressBar(const Rect& rect, int32_t minimum, int32_t maximum) {
  const HWND bar = createControl(0, PROGRESS_CLASSA, "progress", kProgressStyle, rect, kKindPlain);
  if (bar != nullptr) {
    progress::setRange(bar, minimum, maximum);
  }
  return bar;
}

HWND VLControl::createRadioButton(const char* text, const Rect& rect) {
  return createControl(0, "BUTTON", text, kRadioStyle, rect, kKindRadio);
}

HWND VLControl::createSlider(const Rect& rect, int32_t minimum, int32_t maximum, uint8_t notifyMode,
                             int32_t tickFrequency) {
  // Taller than wide gives a vertical slider; a square one is horizontal.
  const DWORD style = rect.width < rect.height ? kVerticalSliderStyle : kHorizontalSliderStyle;
  const HWND bar = createControl(0, TRACKBAR_CLASSA, "slider", style, rect, sliderId(notifyMode));
  if (bar != nullptr) {
    slider::setRange(bar, minimum, maximum);
    slider::setTickFrequency(bar, tickFrequency);
  }
  return bar;
}

HWND VLControl::createStatic(const char* text, const Rect& rect, VLDrawFunction draw) {
  const HWND label =
      createControl(0, "STATIC", text, draw != nullptr ? kOwnerDrawnStaticStyle : kStaticStyle, rect, kKindPlain);
  // An owner-drawn label needs both the style chosen above and this list entry, through which its
  // drawing function is found.
  if (label != nullptr && draw != nullptr) {
    setOwnerDraw(label, draw);
  }
  return label;
}

HWND VLControl::createTabControl(const Rect& rect) {
  return createControl(WS_EX_CONTEXTHELP, WC_TABCONTROLA, "WC_TABCONTROL", kTabControlStyle, rect, kKindTabControl);
}

void VLControl::enable(bool on) {
  window::enable(mhWnd, on);
}

void VLControl::invalidate(const Rect& rect, bool erase) {
  // RECT takes edges instead of sizes: x 10, y 20, width 30, height 40 becomes 10, 20, 40, 60.
  const RECT area{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
  InvalidateRect(mhWnd, &area, erase ? TRUE : FALSE);
}

// Returns before the message is handled; VLModalDialog::windowProc later hands the value to
// onUserMessage.
void VLControl::postUserMessage(LPARAM value) {
  PostMessageA(mhWnd, WM_USER + 1, 0, value);
}

void VLControl::bringToFront() {
  if (mhWnd == nullptr) {
    return;
  }
  ShowWindow(mhWnd, SW_RESTORE);
  // The zeros are ignored because of the two flags, so only the stacking order changes.
  SetWindowPos(mhWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Gives a function only if the control is listed, still exists and its user data still equals the
// listed function. User data that something else has set is therefore never called as code. The
// lock is released before the caller runs the result.
VLDrawFunction ownerDrawFunctionOf(HWND control) {
  ListLock guard;
  for (const OwnerDrawn& entry : ownerDrawn()) {
    if (entry.control == control && IsWindow(control) &&
        GetWindowLongPtrA(control, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(entry.draw)) {
      return entry.draw;
    }
  }
  return nullptr;
}
