// VLControl: one window and the notifications of its controls, received through virtual operations, with the
// factories that create the standard child controls inside it (common font, kind in the id word, origin offset).
#pragma once

#include <cstdint>

#include "objects/Rect.h"
#include "win32/Messages.h"
#include "win32/WindowTypes.h"

// Draws an owner-drawn control; non-zero when it drew.
using VLDrawFunction = BOOL (*)(DRAWITEMSTRUCT* item);

class VLControl {
 public:
  VLControl() = default;
  VLControl(const VLControl&) = delete;
  VLControl& operator=(const VLControl&) = delete;

  // Whether the close was handled; false lets the dialog end with -1.
  virtual bool onClose();
  virtual void onNotifyType1(HWND control);
  virtual void onNotifyType2(HWND control);
  virtual void onNotifyType4(HWND control);
  // Type 1, 2 and 4 go to the three slots above; other types (whole id words with flags) nowhere.
  virtual void dispatchNotify(int32_t type, HWND control);
  virtual void endDialog(int32_t result);
  virtual void onUserMessage(LPARAM value);
  virtual void onShow(bool shown);
  virtual void onKeyDown(int32_t key, bool shift, bool control, bool alt);
  virtual ~VLControl();

  HWND window() const { return mhWnd; }

  // The factories: children of this control's window at rect moved by the origin offset; null when creation fails.
  HWND createPushButton(const char* text, const Rect& rect, bool isDefault, bool isCancel);
  HWND createCheckBox(const char* text, const Rect& rect);
  HWND createEdit(const char* text, const Rect& rect);
  HWND createGroupBox(const char* text, const Rect& rect);
  HWND createBitmapStatic(const char* text, const Rect& rect);
  // Owner-drawn with draw (its drop-down 200 pixels taller); Esc in it reaches this window's procedure.
  HWND createComboBox(const Rect& rect, VLDrawFunction draw = nullptr);
  HWND createProgressBar(const Rect& rect, int32_t minimum, int32_t maximum);
  HWND createRadioButton(const char* text, const Rect& rect);
  // Vertical when narrower than tall; values as the slider helpers give them.
  HWND createSlider(const Rect& rect, int32_t minimum, int32_t maximum, uint8_t notifyMode, int32_t tickFrequency);
  // Owner-drawn with draw.
  HWND createStatic(const char* text, const Rect& rect, VLDrawFunction draw = nullptr);
  HWND createTabControl(const Rect& rect);

  void enable(bool on);
  // Invalidates rect of the window.
  void invalidate(const Rect& rect, bool erase);
  // Posts WM_USER+1 with value as lParam.
  void postUserMessage(LPARAM value);
  // Restores the window and puts it on top, unmoved; nothing without a window.
  void bringToFront();

 protected:
  HWND mhWnd = nullptr;

 private:
  HWND createControl(DWORD exStyle, const char* className, const char* text, DWORD style, const Rect& rect,
                     LONG_PTR idWord);
};

// The drawing function the library set on an owner-drawn control it made, or null for any other window (also when
// the control's user data was changed since).
VLDrawFunction ownerDrawFunctionOf(HWND control);
