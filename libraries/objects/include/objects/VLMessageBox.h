// VLMessageBox: a message box of one of three kinds (0 information, 1 warning, 2 error) with OK, or OK and Cancel.
#pragma once

#include <cstdint>

#include "objects/VLString.h"
#include "win32/WindowTypes.h"

// The MessageBoxA flags of a kind: its symbol (none for other kinds) with MB_OKCANCEL or MB_OK.
UINT messageBoxFlags(int32_t kind, bool withCancel);

class VLMessageBox {
 public:
  // Kind 0, "VLMessageBox", "Message".
  VLMessageBox();
  VLMessageBox(int32_t kind, const char* text, const char* caption);
  virtual ~VLMessageBox();

  // Shows the box without owner; the answer is not kept.
  void show(bool withCancel);

  static void error(const char* text);
  static void info(const char* text);
  static void warning(const char* text);
  static void message(int32_t kind, const char* text, const char* caption);

 private:
  VLString mText;
  VLString mCaption;
  int32_t miKind;
};
