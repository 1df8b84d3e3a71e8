/*
 * Answers version queries from a fixed-size VERSION_RECORD that a module exports as a symbol.
 * GetFileVersionInfoSizeA and GetFileVersionInfoA both load the module, copy the record out and
 * unload it again; the second gives the copy to the caller. VerQueryValueA then works on that
 * block alone, and its answers point into it, so the block must outlive them.
 */
#include "win32/Version.h"

#include <dlfcn.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "LoadedModule.h"
#include "MachinePaths.h"
#include "NarrowText.h"
#include "win32/DeviceIo.h"
#include "win32/MachineFiles.h"

namespace {

// The bound on StringCount keeps the loop in VerQueryValueA inside the Strings array. The check is
// made both on a module's record and on a block passed in by a caller.
bool isValid(const VERSION_RECORD& record) {
  return record.Signature == VERSION_RECORD_SIGNATURE && record.Size == sizeof(VERSION_RECORD) &&
         record.StringCount <= VERSION_RECORD_STRINGS;
}

// The record the module file carries, its texts cut to their arrays; none (with the last error) otherwise.
std::optional<VERSION_RECORD> readRecord(LPCSTR fileName) {
  const std::optional<std::string> name = fileName ? win32::readBoundedText(fileName, MAX_PATH - 1) : std::nullopt;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::shared_ptr<win32::ProcessState> process = win32::processStateOf(machine::Process::current());
  const std::optional<std::string> path =
      win32::resolveMachineFile(*name, {std::string(win32::folderOf(process->programPath))});
  const std::optional<win32::MachineFile> file = path ? win32::findMachineFile(*path) : std::nullopt;
  // A file that is known but has no host path cannot be given to dlopen, so it counts as not
  // found.
  if (!file || file->hostPath.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  // The loader lock is held until return, covering the load, the symbol lookup, the copy and the
  // unload.
  std::lock_guard loader(win32::loaderLock());
  void* library = dlopen(file->hostPath.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<VERSION_RECORD> record;
  if (const void* exported = win32::ownSymbol(library, VERSION_RECORD_EXPORT)) {
    record.emplace();
    // The exported record lies in the library's own memory, so it must be copied before dlclose,
    // which may unmap it.
    std::memcpy(&*record, exported, sizeof(VERSION_RECORD));
  }
  dlclose(library);
  if (!record || !isValid(*record)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return std::nullopt;
  }
  // Forcing a final zero into each array guarantees that later reads of these texts stop inside
  // it.
  for (VERSION_STRING& text : record->Strings) {
    text.Name[sizeof(text.Name) - 1] = 0;
    text.Value[sizeof(text.Value) - 1] = 0;
  }
  return record;
}

bool equalFolded(std::string_view a, std::string_view b) {
  return win32::foldedPath(a) == win32::foldedPath(b);
}

bool terminatedWithin(const char* text, std::size_t size) {
  return std::memchr(text, 0, size) != nullptr;
}

// The language and code page of the table, as "\StringFileInfo\" names it.
std::string tableName(const VERSION_RECORD& record) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const DWORD value = (static_cast<DWORD>(record.Language) << 16) | record.CodePage;
  std::string name;
  // Takes four bits at a time from the top, giving eight digits with leading zeros kept. Language
  // 0x0409 and code page 0x04B0 make 0x040904B0 and so "040904b0".
  for (int shift = 28; shift >= 0; shift -= 4) {
    name += kDigits[(value >> shift) & 0xF];
  }
  return name;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, DWORD* lpdwHandle) {
  if (lpdwHandle != nullptr) {
    *lpdwHandle = 0;
  }
  return readRecord(lptstrFilename) ? sizeof(VERSION_RECORD) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<VERSION_RECORD> record = readRecord(lptstrFilename);
  if (!record) {
    return FALSE;
  }
  // The record is copied whole or not at all; a short buffer is left untouched.
  if (dwLen < sizeof(VERSION_RECORD)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, &*record, sizeof(VERSION_RECORD));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
    return FALSE;
  }
  auto* record = static_cast<VERSION_RECORD*>(const_cast<LPVOID>(pBlock));
  const std::optional<std::string> path = win32::readBoundedText(lpSubBlock, 256);
  if (!isValid(*record) || !path) {
    return FALSE;
  }
  const auto answer = [&](void* buffer, std::size_t length) {
    *lplpBuffer = buffer;
    if (puLen != nullptr) {
      *puLen = static_cast<UINT>(length);
    }
    return TRUE;
  };
  if (*path == "\\" || path->empty()) {
    return answer(&record->Fixed, sizeof(VS_FIXEDFILEINFO));
  }
  if (equalFolded(*path, "\\VarFileInfo\\Translation")) {
    // The answer covers two WORDs starting at Language, so CodePage must directly follow it in the
    // record.
    return answer(&record->Language, 2 * sizeof(WORD));
  }
  const std::string prefix = std::string("\\StringFileInfo\\") + tableName(*record) + "\\";
  // The size test also refuses a path that ends right after the prefix, with no string name.
  if (path->size() <= prefix.size() || !equalFolded(std::string_view(*path).substr(0, prefix.size()), prefix)) {
    return FALSE;
  }
  const std::string_view name = std::string_view(*path).substr(prefix.size());
  for (DWORD i = 0; i < record->StringCount; ++i) {
    VERSION_STRING& text = record->Strings[i];
    // The caller owns the block and may have changed it since it was filled, so the terminators
    // are checked before the texts are read as C strings.
    if (terminatedWithin(text.Name, sizeof(text.Name)) && terminatedWithin(text.Value, sizeof(text.Value)) &&
        equalFolded(text.Name, name)) {
      // The length counts the terminating zero: "1.0" gives 4.
      return answer(text.Value, std::strlen(text.Value) + 1);
    }
  }
  return FALSE;
}
