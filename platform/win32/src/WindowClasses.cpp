/*
 * Registers and removes window classes in the shared WindowTable, under its lock. A class belongs
 * to the process that registered it and is identified there by instance and name, or by the atom
 * that registration returns. Windows hold a reference to their class, which is why removal first
 * checks that none uses it.
 */
#include "win32/WindowClasses.h"

#include <algorithm>
#include <cstring>

#include "WindowTable.h"
#include "machine/Process.h"
#include "win32/Errors.h"
#include "win32/WindowErrors.h"

namespace {

constexpr std::size_t kMaximumClassName = 255;
constexpr int kMaximumExtraBytes = 256;

bool isValidClass(const WNDCLASSA* windowClass) {
  // The order matters: null and atom values are ruled out before the name is read. strnlen looks
  // at 256 characters at most, enough to tell a permitted 255 from a longer name.
  return windowClass != nullptr && windowClass->lpfnWndProc != nullptr && windowClass->lpszClassName != nullptr &&
         !IS_INTRESOURCE(windowClass->lpszClassName) &&
         strnlen(windowClass->lpszClassName, kMaximumClassName + 1) <= kMaximumClassName &&
         windowClass->lpszClassName[0] != '\0' && windowClass->cbClsExtra >= 0 &&
         windowClass->cbClsExtra <= kMaximumExtraBytes && windowClass->cbWndExtra >= 0 &&
         windowClass->cbWndExtra <= kMaximumExtraBytes;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (!isValidClass(windowClass)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD processId = machine::Process::current().id();
  win32::WindowTable& table = win32::WindowTable::instance();
  std::lock_guard held(table.lock());
  // The same name may exist under another instance or in another process; names differing only in
  // case are duplicates.
  for (const auto& existing : table.classes()) {
    if (existing->processId == processId && existing->instance == windowClass->hInstance &&
        win32::sameClassName(existing->name, windowClass->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto added = std::make_shared<win32::WindowClass>();
  added->name = windowClass->lpszClassName;
  added->atom = table.nextAtom();
  added->processId = processId;
  added->style = windowClass->style;
  added->procedure = windowClass->lpfnWndProc;
  added->windowExtra = windowClass->cbWndExtra;
  added->instance = windowClass->hInstance;
  added->cursor = windowClass->hCursor;
  added->background = windowClass->hbrBackground;
  table.classes().push_back(added);
  return added->atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  const DWORD processId = machine::Process::current().id();
  win32::WindowTable& table = win32::WindowTable::instance();
  std::lock_guard held(table.lock());
  auto& classes = table.classes();
  const auto found = std::find_if(classes.begin(), classes.end(), [&](const auto& candidate) {
    // Including the process in the test means that one process cannot remove a class registered by
    // another.
    return candidate->processId == processId && candidate->instance == instance &&
           (IS_INTRESOURCE(className) ? candidate->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(className))
                                      : win32::sameClassName(candidate->name, className));
  });
  // A null name passes through the search as atom 0 and is refused here, whatever the search
  // found.
  if (className == nullptr || found == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // windows() leaves out windows whose thread has ended, so those do not keep a class registered.
  for (const win32::Window* window : table.windows()) {
    if (window->windowClass == *found) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
  }
  classes.erase(found);
  return TRUE;
}
