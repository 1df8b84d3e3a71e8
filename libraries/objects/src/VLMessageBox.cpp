/*
 * Wraps the Windows message box: the static helpers pick a kind and a caption, and message shows a
 * temporary object with an OK button only.
 */
#include "objects/VLMessageBox.h"

#include "win32/MessageBox.h"

namespace {

constexpr int32_t kInformation = 0;
constexpr int32_t kWarning = 1;
constexpr int32_t kError = 2;

}  // namespace

// An unknown kind gives a box without a symbol. Kind 1 with cancel gives MB_ICONWARNING |
// MB_OKCANCEL.
UINT messageBoxFlags(int32_t kind, bool withCancel) {
  UINT symbol = 0;
  switch (kind) {
    case kInformation:
      symbol = MB_ICONINFORMATION;
      break;
    case kWarning:
      symbol = MB_ICONWARNING;
      break;
    case kError:
      symbol = MB_ICONERROR;
      break;
    default:
      break;
  }
  return symbol | (withCancel ? MB_OKCANCEL : MB_OK);
}

VLMessageBox::VLMessageBox() : VLMessageBox(kInformation, "VLMessageBox", "Message") {}

VLMessageBox::VLMessageBox(int32_t kind, const char* text, const char* caption)
    : mText(text), mCaption(caption), miKind(kind) {}

VLMessageBox::~VLMessageBox() = default;

// Blocks until the box is closed. With no owner passed, no window of the program is disabled
// meanwhile, and the button pressed isn't reported.
void VLMessageBox::show(bool withCancel) {
  MessageBoxA(nullptr, mText.text(), mCaption.text(), messageBoxFlags(miKind, withCancel));
}

void VLMessageBox::error(const char* text) {
  message(kError, text, "Error");
}

void VLMessageBox::info(const char* text) {
  message(kInformation, text, "Info");
}

void VLMessageBox::warning(const char* text) {
  message(kWarning, text, "Warning");
}

void VLMessageBox::message(int32_t kind, const char* text, const char* caption) {
  VLMessageBox(kind, text, caption).show(false);
}
