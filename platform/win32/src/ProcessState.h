// Internal: what Win32 keeps per process of the machine besides its handles: the program it runs, its priority
// class and its modules.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/Process.h"
#include "platform/WinTypes.h"

namespace win32 {

struct LoadedModule;

struct ProcessState {
  std::mutex lock;  // guards priorityClass; the modules are guarded by the loader lock
  std::string programPath;
  DWORD priorityClass;
  std::shared_ptr<LoadedModule> program;  // the module record of the program itself
  std::vector<std::shared_ptr<LoadedModule>> modules;
};

// The state of the process, made on first use (a process not started by CreateProcessA runs the host's program,
// "C:\Host\<name>.exe").
std::shared_ptr<ProcessState> processStateOf(machine::Process& process);
// Sets the program of a process that CreateProcessA starts, before it runs.
void setProgramPath(machine::Process& process, std::string path);

}  // namespace win32
