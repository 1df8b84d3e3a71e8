/*
 * Keeps one table of installed files: a module carries a host library path, a program an entry
 * function. Installing, removing and finding all fold the path first, so "C:/A.dll" and "c:\a.DLL"
 * are one entry. Each access holds the table's own lock.
 */
#include "win32/MachineFiles.h"

#include <map>
#include <mutex>

#include "MachinePaths.h"

namespace win32 {
namespace {

struct Files {
  std::mutex lock;
  std::map<std::string, MachineFile> byPath;  // by folded path
};

Files& files() {
  static auto* const shared = new Files;
  return *shared;
}

void install(MachineFile file) {
  Files& all = files();
  std::lock_guard guard(all.lock);
  const std::string key = foldedPath(file.path);
  // The key is built beforehand because file is moved away here. Installing over an existing path
  // replaces the whole entry.
  all.byPath.insert_or_assign(key, std::move(file));
}

}  // namespace

void installModuleFile(std::string_view path, std::string hostPath) {
  install({std::string(path), std::move(hostPath), {}});
}

void installProgram(std::string_view path, ProgramEntry entry) {
  install({std::string(path), {}, std::move(entry)});
}

void removeMachineFile(std::string_view path) {
  Files& all = files();
  std::lock_guard guard(all.lock);
  all.byPath.erase(foldedPath(path));
}

void clearMachineFiles() {
  Files& all = files();
  std::lock_guard guard(all.lock);
  all.byPath.clear();
}

std::optional<MachineFile> findMachineFile(std::string_view path) {
  Files& all = files();
  std::lock_guard guard(all.lock);
  const auto found = all.byPath.find(foldedPath(path));
  if (found == all.byPath.end()) {
    return std::nullopt;
  }
  // A copy, so the result stays usable after another thread removes or replaces the entry.
  return found->second;
}

}  // namespace win32
