// Internal: a module loaded in a process, and the loader lock that guards every process's module list.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ProcessState.h"
#include "win32/MachineLock.h"
#include "win32/Modules.h"

namespace win32 {

struct LoadedModule {
  std::string path;         // the installed path; the program's path for the program's own record
  std::string hostPath;     // the library the module comes from
  std::string copyPath;     // the private copy loaded instead, removed at the unload; empty for the original
  void* library = nullptr;  // null for the program's record
  DWORD references = 0;
  bool threadCallsDisabled = false;
  DLLENTRY entry = nullptr;
};

inline HMODULE handleOf(const LoadedModule& module) {
  return reinterpret_cast<HMODULE>(const_cast<LoadedModule*>(&module));
}

// Held while modules load and unload, and while DllMain runs.
MachineLock& loaderLock();

// The module of the calling process that handle names (null: the program); null when there is none. Under the
// loader lock.
std::shared_ptr<LoadedModule> moduleOf(ProcessState& process, HMODULE handle);

// Opens the module's library with local symbols (a private copy when another process has the original open);
// false with *error set when it does not load.
bool openLibrary(LoadedModule& module, std::string* error);
// Closes the library (and removes its copy).
void closeLibrary(LoadedModule& module);
// The address of an export of the library itself, not of what it links; null when it has none.
void* ownSymbol(void* library, const char* name);

}  // namespace win32
