// The files of the machine that Win32 finds by path: modules (shared libraries of the host installed at a Windows
// path) and programs (entry functions installed at a Windows path, run by CreateProcessA in a process of their own).
// Paths are absolute with a drive ("C:\Program Files\Tarvik\tarvasi_x64.dll"); they match without regard to case
// and with '/' read as '\'.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace win32 {

// What a program's main thread runs: the command line it was started with; the result is the exit code.
using ProgramEntry = std::function<DWORD(const std::string& commandLine)>;

// Installs the host's shared library at hostPath as the module file at path (replacing what was there).
void installModuleFile(std::string_view path, std::string hostPath);
// Installs a program at path ("C:\Windows\System32\regsvr32.exe").
void installProgram(std::string_view path, ProgramEntry entry);
// Removes what is installed at path.
void removeMachineFile(std::string_view path);
// Removes every installed file (between tests).
void clearMachineFiles();

struct MachineFile {
  std::string path;      // as installed
  std::string hostPath;  // a module's library; empty for a program
  ProgramEntry entry;    // a program's entry; empty for a module
};

// The file at an absolute path; none when nothing is installed there.
std::optional<MachineFile> findMachineFile(std::string_view path);

}  // namespace win32
