/*
 * Gives each emulated process its own list of loaded libraries and implements the module calls
 * over it. A load turns the name into an installed path, reuses a record already in the list or
 * opens the host library, then runs DllMain if the library itself exports one. Handles are the
 * addresses of the records, so they hold only while a record is listed. References count loads,
 * and the last FreeLibrary runs DllMain again and closes the library. The list is read and changed
 * under the loader lock, which stays held while DllMain runs.
 */
#include "win32/Modules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "LoadedModule.h"
#include "MachinePaths.h"
#include "NarrowText.h"
#include "machine/LogSink.h"
#include "win32/DeviceIo.h"
#include "win32/MachineFiles.h"

namespace {

using win32::LoadedModule;
using win32::ProcessState;

std::shared_ptr<ProcessState> currentState() {
  return win32::processStateOf(machine::Process::current());
}

// The process's module whose path, or file name for a bare name, matches.
std::shared_ptr<LoadedModule> findLoaded(const ProcessState& process, std::string_view name) {
  // A bare name is compared with file names only, so "x.dll" matches a module loaded from any
  // folder; a name with a folder must match the whole path.
  const bool byFileName = !win32::hasFolder(name);
  const std::string wanted = win32::foldedPath(name);
  for (const std::shared_ptr<LoadedModule>& module : process.modules) {
    const std::string_view path = module->path;
    if (win32::foldedPath(byFileName ? win32::fileNameOf(path) : path) == wanted) {
      return module;
    }
  }
  return nullptr;
}

// The name as a caller gave it, bounded, with ".dll" added when it has no extension; none when too long.
std::optional<std::string> moduleName(LPCSTR name) {
  const std::optional<std::string> text = win32::readBoundedText(name, MAX_PATH - 1);
  if (!text) {
    return std::nullopt;
  }
  return win32::withDefaultExtension(*text, ".dll");
}

// Under the loader lock: the library hLibModule names, never the program; null with ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<LoadedModule> libraryOf(ProcessState& process, HMODULE hLibModule) {
  // Null is caught first because moduleOf takes it to mean the program, which cannot be freed.
  const std::shared_ptr<LoadedModule> module = hLibModule == nullptr ? nullptr : win32::moduleOf(process, hLibModule);
  if (!module || module == process.program) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return module;
}

// Needs the loader lock and a pointer the caller owns, not a reference into process.modules: the
// erase drops the list's pointer while the record is still needed for closing.
void unloadUnder(ProcessState& process, const std::shared_ptr<LoadedModule>& module) {
  if (module->entry != nullptr) {
    // Runs first, while the module is still listed and its code still mapped.
    module->entry(win32::handleOf(*module), DLL_PROCESS_DETACH, nullptr);
  }
  std::erase(process.modules, module);
  win32::closeLibrary(*module);
}

HMODULE load(const std::string& name) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::lock_guard loader(win32::loaderLock());
  // A bare name that is already loaded wins over the folder search, even if the program's folder
  // holds another file of that name.
  if (!win32::hasFolder(name)) {
    if (const auto loaded = findLoaded(*process, name)) {
      ++loaded->references;
      return win32::handleOf(*loaded);
    }
  }
  const std::optional<std::string> path =
      win32::resolveMachineFile(name, {std::string(win32::folderOf(process->programPath))});
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Catches names given with a folder, which skipped the search above. The installed spelling is
  // compared, so a different case or separator still finds the same record.
  if (const auto loaded = findLoaded(*process, *path)) {
    ++loaded->references;
    return win32::handleOf(*loaded);
  }
  const std::optional<win32::MachineFile> file = win32::findMachineFile(*path);
  // Installed programs have no host library, so they are found by path but cannot be loaded as
  // modules.
  if (!file || file->hostPath.empty()) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto module = std::make_shared<LoadedModule>();
  module->path = file->path;
  module->hostPath = file->hostPath;
  module->references = 1;
  std::string error;
  if (!win32::openLibrary(*module, &error)) {
    machine::LogSink::instance().write(std::string("LoadLibrary: ") + error + "\n");
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // Stays null when the library has no DllMain of its own; loading and unloading then skip the
  // call.
  module->entry = reinterpret_cast<DLLENTRY>(win32::ownSymbol(module->library, "DllMain"));
  // Listed before DllMain runs, so that moduleOf already recognises the handle passed to it.
  process->modules.push_back(module);
  if (module->entry != nullptr && !module->entry(win32::handleOf(*module), DLL_PROCESS_ATTACH, nullptr)) {
    // A refusing DllMain still gets the detach call, then the record is unlisted and the library
    // closed. The error is set last so that nothing done during the unload overwrites it.
    unloadUnder(*process, module);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return win32::handleOf(*module);
}

template <class Char>
DWORD copyFileName(HMODULE hModule, Char* buffer, DWORD size) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::string path;
  {
    std::lock_guard loader(win32::loaderLock());
    const std::shared_ptr<LoadedModule> module = win32::moduleOf(*process, hModule);
    if (!module) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = module->path;
  }
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // size includes the terminator. A path of 10 characters fits in 11 and returns 10; with size 10,
  // nine characters and the terminator are written and 10 is returned as well.
  const bool fits = path.size() < size;
  const std::size_t copied = fits ? path.size() : size - 1;
  for (std::size_t i = 0; i < copied; ++i) {
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 in a wide buffer instead of
    // sign-extending it.
    buffer[i] = static_cast<Char>(static_cast<unsigned char>(path[i]));
  }
  buffer[copied] = 0;
  if (!fits) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  // Cleared on success because the returned length alone can be the same for a full and a cut-off
  // path.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(copied);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::optional<std::string> name = moduleName(lpLibFileName);
  if (!name) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return load(*name);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (lpLibFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wide;
  for (const WCHAR* at = lpLibFileName; *at != 0; ++at) {
    // Checked before each append, so at most MAX_PATH - 1 characters are taken and an overlong
    // string is not read to its end.
    if (wide.size() == MAX_PATH - 1) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    wide += *at;
  }
  const std::string narrow = win32::narrowLatin1(wide);
  // Default extension, empty names and loading are left to the narrow version.
  return LoadLibraryA(narrow.c_str());
}

BOOL FreeLibrary(HMODULE hLibModule) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::lock_guard loader(win32::loaderLock());
  const std::shared_ptr<LoadedModule> module = libraryOf(*process, hLibModule);
  if (!module) {
    return FALSE;
  }
  // After two loads the first call only lowers the count to 1; the second reaches 0 and unloads,
  // and the handle stops being valid.
  if (--module->references == 0) {
    unloadUnder(*process, module);
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::lock_guard loader(win32::loaderLock());
  const std::shared_ptr<LoadedModule> module = win32::moduleOf(*process, hModule);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The program's record has no library to search. A value up to 0xFFFF is an ordinal rather than
  // a pointer to text, and null falls in the same range, so this must come before the name is
  // read.
  if (module->library == nullptr || reinterpret_cast<ULONG_PTR>(lpProcName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // An unreadable or overlong name ends up as ERROR_PROC_NOT_FOUND, the same as a missing export.
  const std::optional<std::string> name = win32::readBoundedText(lpProcName, 4096);
  void* symbol = name ? win32::ownSymbol(module->library, name->c_str()) : nullptr;
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::lock_guard loader(win32::loaderLock());
  if (lpModuleName == nullptr) {
    return win32::handleOf(*process->program);
  }
  const std::optional<std::string> name = moduleName(lpModuleName);
  // Adds no reference: the handle lasts only as long as the loads that are already counted. A name
  // that is too long reports ERROR_MOD_NOT_FOUND, like one that is not loaded.
  const std::shared_ptr<LoadedModule> module = name ? findLoaded(*process, *name) : nullptr;
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return win32::handleOf(*module);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  return copyFileName(hModule, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  return copyFileName(hModule, lpFilename, nSize);
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  const std::shared_ptr<ProcessState> process = currentState();
  std::lock_guard loader(win32::loaderLock());
  const std::shared_ptr<LoadedModule> module = libraryOf(*process, hLibModule);
  if (!module) {
    return FALSE;
  }
  // Only marks the record; the process attach and detach calls made here do not consult it.
  module->threadCallsDisabled = true;
  return TRUE;
}
