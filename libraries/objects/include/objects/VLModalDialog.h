// VLModalDialog: a top-level window that runs its own message loop until it is ended, with its owner disabled
// meanwhile, an optional background bitmap and a cursor chosen by type.
#pragma once

#include <cstdint>

#include "objects/Rect.h"
#include "objects/VLControl.h"
#include "win32/WindowTypes.h"

// The cursor of a cursor type: true with cursor := the IDC_ name (null: none) for types 0 .. 10, else false.
bool cursorOfType(int32_t type, LPCSTR* cursor);

class VLModalDialog : public VLControl {
 public:
  // owner: a window, or (HWND)-1 for none; anything else means the foreground window. The window's client area
  // gets rect's size. Needs vlGuiInit.
  VLModalDialog(HWND owner, const char* title, const Rect& rect, bool toolWindow);
  ~VLModalDialog() override;

  // Sets the result and ends runModal.
  void endDialog(int32_t result) override;
  void onKeyDown(int32_t key, bool shift, bool control, bool alt) override;
  virtual VLModalDialog* self();

  // Shows the dialog and runs messages until it ends: the result (0 without a window). A WM_QUIT it takes ends it
  // and is posted again for the loop outside; a failing GetMessageA ends it too.
  int32_t runModal();
  // Types 0 .. 10 (see cursorOfType) set the cursor and are kept; others change nothing.
  void setCursorType(int32_t type);
  // The module's bitmap resource becomes the background; the previous one is deleted.
  void loadBitmap(const char* resourceName);

  int32_t cursorType() const { return miCursorType; }
  int32_t result() const { return miResult; }
  HWND owner() const { return mhOwner; }

  static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  LRESULT eraseBackground(HDC dc) const;

  int32_t miCursorType = 0;
  HWND mhOwner = nullptr;
  int32_t miResult = 0;
  bool mbEnd = false;
  HBITMAP mhBitmap = nullptr;
};
