/*
 * Opens and closes the host shared libraries behind loaded modules and looks up their exports. The
 * first user of a library file opens the original; while that is open, further users get a
 * temporary copy, because dlopen returns the same handle, with the same globals, for a file
 * already open. An empty copyPath marks a module that uses the original, and closeLibrary goes by
 * it to undo the right half of the work.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <system_error>

#include "LoadedModule.h"
#include "MachinePaths.h"

namespace win32 {
namespace {

// Host libraries whose original file is open, and how often.
std::map<std::string, int>& originalsOpen() {
  // Has no lock of its own; the loading and unloading code reaches it under the loader lock.
  static auto* const shared = new std::map<std::string, int>;
  return *shared;
}

std::string copyPathFor(const LoadedModule& module) {
  static std::atomic<unsigned> sequence{0};
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (std::string("tarvik-modules-") + std::to_string(getpid()));
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  // The running number keeps copies of one library apart, as in "0-libx.so" and "1-libx.so", and
  // the process id in the folder separates host programs running at once.
  return (folder / (std::to_string(sequence++) + "-" + std::string(fileNameOf(module.hostPath)))).string();
}

}  // namespace

MachineLock& loaderLock() {
  static auto* const shared = new MachineLock;
  return *shared;
}

std::shared_ptr<LoadedModule> moduleOf(ProcessState& process, HMODULE handle) {
  if (handle == nullptr || handle == handleOf(*process.program)) {
    return process.program;
  }
  for (const std::shared_ptr<LoadedModule>& module : process.modules) {
    if (handleOf(*module) == handle) {
      return module;
    }
  }
  return nullptr;
}

bool openLibrary(LoadedModule& module, std::string* error) {
  std::string file = module.hostPath;
  // If A opens the original, B gets a copy; once A closes, the count is 0 and the next user opens
  // the original while B keeps its copy.
  if (originalsOpen()[module.hostPath] > 0) {
    module.copyPath = copyPathFor(module);
    std::error_code failure;
    if (!std::filesystem::copy_file(module.hostPath, module.copyPath, failure)) {
      *error = std::string("cannot copy ") + module.hostPath + ": " + failure.message();
      module.copyPath.clear();
      return false;
    }
    file = module.copyPath;
  }
  module.library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module.library == nullptr) {
    const char* reason = dlerror();
    *error = std::string("cannot open ") + file + ": " + (reason != nullptr ? reason : "unknown");
    if (!module.copyPath.empty()) {
      std::error_code ignored;
      std::filesystem::remove(module.copyPath, ignored);
      module.copyPath.clear();
    }
    return false;
  }
  if (module.copyPath.empty()) {
    // Counted only after dlopen succeeded, so a failed open leaves nothing to undo.
    ++originalsOpen()[module.hostPath];
  }
  return true;
}

void closeLibrary(LoadedModule& module) {
  dlclose(module.library);
  module.library = nullptr;
  if (module.copyPath.empty()) {
    --originalsOpen()[module.hostPath];
  } else {
    std::error_code ignored;
    std::filesystem::remove(module.copyPath, ignored);
    std::filesystem::remove(std::filesystem::path(module.copyPath).parent_path(), ignored);  // when it is empty
    module.copyPath.clear();
  }
}

void* ownSymbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    return nullptr;
  }
  link_map* own = nullptr;
  link_map* containing = nullptr;
  Dl_info info{};
  // dlsym also searches the libraries this one depends on. Comparing link maps rejects a symbol
  // found there, so a dependency's DllMain is not mistaken for the module's own.
  if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void**>(&containing), RTLD_DL_LINKMAP) == 0 || own != containing) {
    return nullptr;
  }
  return symbol;
}

}  // namespace win32
