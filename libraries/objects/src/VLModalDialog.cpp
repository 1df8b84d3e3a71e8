/*
 * Runs a dialog window with its own message loop. The constructor creates the window and ties it
 * to the object through the window's user data, which windowProc uses to forward messages to
 * handlers and to the routing functions. runModal pumps messages until endDialog sets a flag, then
 * returns the result stored with it. The object owns both the window and the background bitmap and
 * frees them in its destructor.
 */
#include "objects/VLModalDialog.h"

#include <algorithm>
#include <array>

#include "GuiState.h"
#include "objects/Routing.h"
#include "objects/VLGui.h"
#include "win32/CommonControls.h"
#include "win32/Gdi.h"
#include "win32/Input.h"
#include "win32/Messages.h"
#include "win32/UserWindows.h"

namespace {

// Marks a dialog that wants no owner; any other invalid handle is replaced by the foreground
// window.
const HWND kNoOwner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

}  // namespace

// Accepts types 0 to 10 and leaves the output alone otherwise. Type 0 gives a null cursor, which
// hides the pointer, and 7 to 10 repeat the shapes of 3 to 6.
bool cursorOfType(int32_t type, LPCSTR* cursor) {
  const std::array<LPCSTR, 11> cursors{nullptr,    IDC_ARROW,    IDC_WAIT,   IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW,
                                       IDC_SIZEWE, IDC_SIZENWSE, IDC_SIZENS, IDC_SIZENESW, IDC_SIZEWE};
  if (type < 0 || type >= static_cast<int32_t>(cursors.size())) {
    return false;
  }
  *cursor = cursors[static_cast<std::size_t>(type)];
  return true;
}

VLModalDialog::VLModalDialog(HWND owner, const char* title, const Rect& rect, bool toolWindow) {
  if (owner != kNoOwner) {
    mhOwner = IsWindow(owner) ? owner : GetForegroundWindow();
  }
  InitCommonControls();
  const DWORD exStyle = toolWindow ? (WS_EX_TOOLWINDOW | WS_EX_NOPARENTNOTIFY) : WS_EX_NOPARENTNOTIFY;
  const DWORD style = toolWindow ? WS_SYSMENU : 0;
  mhWnd = CreateWindowExA(exStyle, vlDialogClassName(), title, style, rect.x, rect.y, rect.width, rect.height, mhOwner,
                          nullptr, vlGuiInstance(), nullptr);
  if (mhWnd == nullptr) {
    return;
  }
  // Until this is set, windowProc finds no object and leaves the messages sent during creation to
  // DefDlgProcA.
  SetWindowLongPtrA(mhWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  RECT client{};
  GetClientRect(mhWnd, &client);
  // Makes rect describe the client area. If 300 by 200 leaves a client of 294 by 171, dw is 6 and
  // dh is 29, so the window grows to 306 by 229 and moves left and up by as much, but not below 0.
  const int32_t dw = rect.width - (client.right - client.left);
  const int32_t dh = rect.height - (client.bottom - client.top);
  SetWindowPos(mhWnd, nullptr, std::max(rect.x - dw, 0), std::max(rect.y - dh, 0), rect.width + dw, rect.height + dh,
               SWP_NOZORDER);
}

VLModalDialog::~VLModalDialog() {
  if (mhBitmap != nullptr) {
    DeleteObject(mhBitmap);
  }
  if (mhWnd != nullptr) {
    // Cleared first, so the messages DestroyWindow sends no longer reach this object.
    SetWindowLongPtrA(mhWnd, GWLP_USERDATA, 0);
    DestroyWindow(mhWnd);
  }
}

// Only sets the flag; runModal leaves its loop after the current message has been dispatched.
void VLModalDialog::endDialog(int32_t result) {
  miResult = result;
  mbEnd = true;
}

void VLModalDialog::onKeyDown(int32_t, bool, bool, bool) {}

VLModalDialog* VLModalDialog::self() {
  return this;
}

int32_t VLModalDialog::runModal() {
  setCursorType(1);
  miResult = 0;
  if (mhWnd == nullptr) {
    return 0;
  }
  // Disabling the owner is what makes the dialog modal; it is enabled again after the loop.
  if (mhOwner != nullptr) {
    EnableWindow(mhOwner, FALSE);
  }
  ShowWindow(mhWnd, SW_SHOW);
  // An endDialog call made before this point doesn't stop the loop.
  mbEnd = false;
  bool quit = false;
  WPARAM quitCode = 0;
  MSG message{};
  while (!mbEnd) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = message.wParam;
      break;
    }
    // On failure there is no valid message to dispatch, so the loop ends.
    if (got == -1) {
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  ShowWindow(mhWnd, SW_HIDE);
  if (mhOwner != nullptr) {
    EnableWindow(mhOwner, TRUE);
  }
  // Handles what is still queued for this thread before returning. A handler run here can still
  // change miResult.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      quitCode = message.wParam;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (quit) {
    // This loop took WM_QUIT from the queue, so it is posted again with its code for the outer
    // loop to end as well.
    PostQuitMessage(static_cast<int>(quitCode));
  }
  return miResult;
}

void VLModalDialog::setCursorType(int32_t type) {
  LPCSTR cursor = nullptr;
  if (!cursorOfType(type, &cursor)) {
    return;
  }
  SetCursor(cursor != nullptr ? LoadCursorA(nullptr, cursor) : nullptr);
  miCursorType = type;
}

void VLModalDialog::loadBitmap(const char* resourceName) {
  if (mhBitmap != nullptr) {
    DeleteObject(mhBitmap);
  }
  // If loading fails the handle is null, and windowProc falls back to the default background.
  mhBitmap = static_cast<HBITMAP>(LoadImageA(vlGuiInstance(), resourceName, IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
}

LRESULT VLModalDialog::eraseBackground(HDC dc) const {
  const HDC memory = CreateCompatibleDC(dc);
  const HGDIOBJ previous = SelectObject(memory, mhBitmap);
  BITMAP size{};
  GetObjectA(mhBitmap, sizeof(size), &size);
  BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
  // The bitmap is taken out of the memory context before that is deleted, so it can be selected
  // again on the next paint.
  SelectObject(memory, previous);
  DeleteDC(memory);
  // Nonzero tells Windows the background has been erased.
  return 1;
}

LRESULT VLModalDialog::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* const dialog = reinterpret_cast<VLModalDialog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (dialog == nullptr) {
    return DefDlgProcA(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_KEYDOWN:
      // GetKeyState returns a negative value while the key is down.
      dialog->onKeyDown(static_cast<int32_t>(wParam & 0xFF), GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0,
                        GetKeyState(VK_MENU) < 0);
      break;
    case WM_COMMAND:
      routeCommand(dialog, wParam, reinterpret_cast<HWND>(lParam));
      break;
    case WM_NOTIFY:
      routeNotify(dialog, reinterpret_cast<const NMHDR*>(lParam));
      break;
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (routeScroll(dialog, wParam, reinterpret_cast<HWND>(lParam))) {
        return 0;
      }
      break;
    case WM_USER + 1:
      dialog->onUserMessage(lParam);
      return 1;
    case WM_CLOSE:
      // A handler that returns true keeps the dialog open.
      if (!dialog->onClose()) {
        dialog->endDialog(-1);
      }
      return 0;
    case WM_QUIT:
      dialog->endDialog(-1);
      return 0;
    case WM_ERASEBKGND:
      if (dialog->mhBitmap != nullptr) {
        return dialog->eraseBackground(reinterpret_cast<HDC>(wParam));
      }
      break;
    case WM_DRAWITEM: {
      auto* const item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      const VLDrawFunction draw = item != nullptr ? ownerDrawFunctionOf(item->hwndItem) : nullptr;
      // If no function is registered, or it returns FALSE, the default procedure gets the request.
      if (draw != nullptr && draw(item) != FALSE) {
        return 1;
      }
      break;
    }
    default:
      break;
  }
  return DefDlgProcA(window, message, wParam, lParam);
}
