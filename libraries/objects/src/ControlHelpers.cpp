/*
 * Wraps the window messages of combo boxes, buttons, progress bars and sliders, and a few window
 * calls, in typed functions. The helpers keep no state: each call asks or changes the control
 * itself. Sliders are the special case, since their values are negated on the way in and out, so
 * range, position and notifications must all pass through the slider functions to agree.
 */
#include "objects/ControlHelpers.h"

#include "win32/CommonControls.h"
#include "win32/Messages.h"
#include "win32/UserWindows.h"

namespace combo {

int32_t addString(HWND box, const char* text) {
  return static_cast<int32_t>(SendMessageA(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
}

int32_t addItem(HWND box, const char* text, LPARAM data) {
  const int32_t index = addString(box, text);
  // CB_ADDSTRING answers with a negative code on failure. The returned index is used because a
  // sorting box may place the text anywhere.
  if (index >= 0) {
    setItemData(box, index, data);
  }
  return index;
}

int32_t currentIndex(HWND box) {
  return static_cast<int32_t>(SendMessageA(box, CB_GETCURSEL, 0, 0));
}

LPARAM currentData(HWND box, LPARAM defaultData) {
  const int32_t index = currentIndex(box);
  // A negative index means that nothing is selected.
  return index < 0 ? defaultData : itemData(box, index);
}

int32_t count(HWND box) {
  return static_cast<int32_t>(SendMessageA(box, CB_GETCOUNT, 0, 0));
}

LPARAM itemData(HWND box, int32_t index) {
  return SendMessageA(box, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
}

void setItemData(HWND box, int32_t index, LPARAM data) {
  SendMessageA(box, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
}

void resetContent(HWND box) {
  SendMessageA(box, CB_RESETCONTENT, 0, 0);
}

void setCurrent(HWND box, int32_t index) {
  SendMessageA(box, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Selects the first item carrying data; without a match the selection stays unchanged.
bool selectByData(HWND box, LPARAM data) {
  const int32_t items = count(box);
  for (int32_t index = 0; index < items; ++index) {
    if (itemData(box, index) == data) {
      setCurrent(box, index);
      return true;
    }
  }
  return false;
}

}  // namespace combo

namespace button {

bool isChecked(HWND box) {
  // The indeterminate state of a three-state box is non-zero too and counts as checked.
  return SendMessageA(box, BM_GETCHECK, 0, 0) != 0;
}

void setChecked(HWND box, bool on) {
  if (box != nullptr) {
    SendMessageA(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

}  // namespace button

namespace progress {

void setRange(HWND bar, int32_t minimum, int32_t maximum) {
  // The message carries both limits in one LPARAM, so each keeps only its low 16 bits.
  SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(minimum), static_cast<WORD>(maximum)));
}

void setPosition(HWND bar, int32_t position, bool post) {
  const auto value = static_cast<WPARAM>(position);
  // Posting returns without waiting for the bar's thread to handle the message.
  if (post) {
    PostMessageA(bar, PBM_SETPOS, value, 0);
  } else {
    SendMessageA(bar, PBM_SETPOS, value, 0);
  }
}

int32_t position(HWND bar) {
  return static_cast<int32_t>(SendMessageA(bar, PBM_GETPOS, 0, 0));
}

}  // namespace progress

namespace slider {

LPARAM rangeWord(int32_t minimum, int32_t maximum) {
  // Negating swaps the limits: 0 to 100 becomes -100 to 0. A vertical trackbar has its minimum at
  // the top, so the largest value ends up there.
  return MAKELPARAM(static_cast<WORD>(-maximum), static_cast<WORD>(-minimum));
}

int32_t valueOfPosition(LRESULT position) {
  // The 16-bit cast restores the sign of a position taken from a message word: 0xFFE2 is -30,
  // which gives the value 30.
  return -static_cast<int32_t>(static_cast<int16_t>(position));
}

void setRange(HWND bar, int32_t minimum, int32_t maximum) {
  SendMessageA(bar, TBM_SETRANGE, TRUE, rangeWord(minimum, maximum));
}

void setTickFrequency(HWND bar, int32_t frequency) {
  SendMessageA(bar, TBM_SETTICFREQ, static_cast<WPARAM>(frequency), 0);
}

void setPosition(HWND bar, int32_t value) {
  SendMessageA(bar, TBM_SETPOS, TRUE, -static_cast<LPARAM>(value));
}

int32_t position(HWND bar) {
  return valueOfPosition(SendMessageA(bar, TBM_GETPOS, 0, 0));
}

}  // namespace slider

namespace window {

void destroy(HWND handle) {
  DestroyWindow(handle);
}

void enable(HWND handle, bool on) {
  if (handle != nullptr) {
    EnableWindow(handle, on ? TRUE : FALSE);
  }
}

bool isEnabled(HWND handle) {
  return handle != nullptr && IsWindowEnabled(handle) != FALSE;
}

void getText(HWND handle, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) {
    return;
  }
  if (GetWindowTextA(handle, buffer, size) <= 0) {
    // An empty or failed read still leaves a terminated text in the buffer.
    buffer[0] = '\0';
  }
}

void setText(HWND handle, const char* text) {
  SetWindowTextA(handle, text);
}

bool isVisible(HWND handle) {
  return IsWindowVisible(handle) != FALSE;
}

}  // namespace window
