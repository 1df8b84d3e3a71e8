#include "ProcessState.h"

#include <unistd.h>

#include <map>

#include "LoadedModule.h"
#include "MachinePaths.h"
#include "win32/Processes.h"

namespace win32 {
namespace {

struct Entry {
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
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  const std::string name = length > 0 ? std::string(fileNameOf(std::string_view(path, length))) : "host";
  return "C:\\Host\\" + name + ".exe";
}

std::shared_ptr<ProcessState> stateUnder(Table& all, machine::Process& process) {
  std::erase_if(all.byId, [](const auto& entry) { return entry.second.process.expired(); });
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
  std::lock_guard guard(all.lock);
  return stateUnder(all, process);
}

void setProgramPath(machine::Process& process, std::string path) {
  Table& all = table();
  std::lock_guard guard(all.lock);
  const std::shared_ptr<ProcessState> state = stateUnder(all, process);
  state->program->path = path;
  state->programPath = std::move(path);
}

}  // namespace win32
