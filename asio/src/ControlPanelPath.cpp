/*
 * Builds the panel's path in one growing buffer: first a folder ending in a backslash, then the
 * program name. The folder setting decides which of the two readers fills in the folder, and a
 * failure in either gives null.
 */
#include "ControlPanelPath.h"

#include <cstring>

#include "TextBuffer.h"
#include "win32/Errors.h"
#include "win32/Processes.h"

namespace {

constexpr uint64_t kPathBytes = 260;
// Module paths are never longer than the long-path limit; the growth stops there.
constexpr uint64_t kLongestModulePath = 32768;

bool readWindowsFolder(TextBuffer& path, const char* folderSetting) {
  UINT length = GetWindowsDirectoryA(path.data(), static_cast<UINT>(path.capacity()));
  if (length == 0) {
    return false;
  }
  // When the buffer is too small, the call returns the size it needs, terminator included. The
  // extra 32 bytes leave room for the folder name, and the second call can still fail if the
  // answer has changed.
  if (length >= path.capacity()) {
    if (!path.reserve(uint64_t{length} + 32)) {
      return false;
    }
    length = GetWindowsDirectoryA(path.data(), static_cast<UINT>(path.capacity()));
    if (length == 0 || length >= path.capacity()) {
      return false;
    }
  }
  return path.append("\\") && path.append(folderSetting) && path.append("\\");
}

bool readModuleFolder(TextBuffer& path, HMODULE module) {
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.capacity());
    const DWORD length = GetModuleFileNameA(module, path.data(), size);
    if (length == 0) {
      return false;
    }
    // A cut path is reported with a length equal to the buffer size, so only a shorter length
    // proves it complete. Otherwise the buffer grows by 260 bytes and the call is repeated.
    if (length < size) {
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.capacity() >= kLongestModulePath ||
        !path.reserve(path.capacity() + kPathBytes)) {
      return false;
    }
  }
  char* const lastSeparator = std::strrchr(path.data(), '\\');
  if (lastSeparator == nullptr) {
    return false;
  }
  lastSeparator[1] = '\0';
  return true;
}

}  // namespace

std::unique_ptr<char[]> controlPanelPath(HMODULE module, const char* folderSetting) {
  TextBuffer path(kPathBytes);
  if (path.capacity() == 0) {
    return nullptr;
  }
  const bool folder = std::strcmp(folderSetting, kDriverFolderPlaceholder) != 0 ? readWindowsFolder(path, folderSetting)
                                                                                : readModuleFolder(path, module);
  if (!folder || !path.append(kPanelProgram)) {
    return nullptr;
  }
  return path.release();
}
