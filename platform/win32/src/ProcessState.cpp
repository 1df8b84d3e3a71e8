/*
 * Keeps one ProcessState for each machine process, in a table by process id that is filled on
 * first use. A lookup first takes out the entries of ended processes under the table's lock, then
 * finds or makes the wanted state, and closes the ended ones' libraries only after that lock is
 * released. The order matters because the loader lock has to be taken before the table's lock, not
 * inside it.
 */
#include "ProcessState.h"

#include <unistd.h>

#include <map>
#include <vector>

#include "LoadedModule.h"
#include "MachinePaths.h"
#include "win32/Processes.h"

namespace win32 {
namespace {

struct Entry {
  // Weak, so the table does not keep a process alive and can tell when it has ended.
  std::weak_ptr<machine::Process> process;
  std::shared_ptr<ProcessState> state;
};

struct Table {
  std::mutex lock;
  std::map<std::uint32_t, Entry> byId;
};

Table& table() {
  static auto* const shared = new Table;
  return *shared;
}

std::string hostProgramPath() {
  char path[4096] = {};
  // readlink adds no terminator, so the returned length bounds the name; on failure the path is
  // C:\Host\host.exe.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  const std::string name = length > 0 ? std::string(fileNameOf(std::string_view(path, length))) : "host";
  return std::string("C:\\Host\\") + name + ".exe";
}

// Takes the states of processes that have ended out of the table.
std::vector<std::shared_ptr<ProcessState>> takeEnded(Table& all) {
  std::vector<std::shared_ptr<ProcessState>> ended;
  std::erase_if(all.byId, [&](const auto& entry) {
    if (!entry.second.process.expired()) {
      return false;
    }
    ended.push_back(entry.second.state);
    return true;
  });
  return ended;
}

// Closes the libraries an ended process left loaded (its DllMain entries are not called: the process is gone).
// Without the table's lock, since the loader lock comes first.
void closeLeftModules(const std::vector<std::shared_ptr<ProcessState>>& ended) {
  if (ended.empty()) {
    return;
  }
  std::lock_guard loader(loaderLock());
  for (const std::shared_ptr<ProcessState>& state : ended) {
    for (const std::shared_ptr<LoadedModule>& module : state->modules) {
      closeLibrary(*module);
    }
    state->modules.clear();
  }
}

std::shared_ptr<ProcessState> stateUnder(Table& all, machine::Process& process) {
  Entry& entry = all.byId[process.id()];
  if (!entry.state) {
    entry.process = process.shared_from_this();
    entry.state = std::make_shared<ProcessState>();
    entry.state->programPath = hostProgramPath();
    entry.state->priorityClass = NORMAL_PRIORITY_CLASS;
    entry.state->program = std::make_shared<LoadedModule>();
    entry.state->program->path = entry.state->programPath;
  }
  return entry.state;
}

}  // namespace

std::shared_ptr<ProcessState> processStateOf(machine::Process& process) {
  Table& all = table();
  std::vector<std::shared_ptr<ProcessState>> ended;
  std::shared_ptr<ProcessState> state;
  {
    std::lock_guard guard(all.lock);
    // Sweeping before the lookup gives an id whose process is gone a fresh state instead of the
    // old one.
    ended = takeEnded(all);
    state = stateUnder(all, process);
  }
  closeLeftModules(ended);
  return state;
}

void setProgramPath(machine::Process& process, std::string path) {
  // Fetched before the guard, since processStateOf takes the same lock, which is not recursive.
  const std::shared_ptr<ProcessState> state = processStateOf(process);
  std::lock_guard guard(table().lock);
  state->program->path = path;
  state->programPath = std::move(path);
}

}  // namespace win32
