// The machine's server registration program, installed as C:\Windows\System32\regsvr32.exe: it loads an in-process
// server and calls its DllRegisterServer, or its DllUnregisterServer with /u. The outcome goes to the debugger
// output (/s: failures only).
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace regserver {

inline constexpr char kProgramPath[] = "C:\\Windows\\System32\\regsvr32.exe";

// The program's exit codes.
enum ExitCode : DWORD {
  kSucceeded = 0,
  kBadArguments = 1,  // no module named, or an unknown switch
  kNoCom = 2,         // COM did not initialise
  kNotLoaded = 3,     // the module does not load
  kNoEntry = 4,       // the module does not export the entry
  kEntryFailed = 5,   // the entry returned a failure
};

// Runs the program for a command line "regsvr32 [/u] [/s] <module>" (the module in double quotes when it holds
// spaces; switches also with '-'), in the calling thread; returns the exit code.
DWORD runRegServer(const std::string& commandLine);

// Installs the program in the machine at kProgramPath.
void installRegServer();

}  // namespace regserver
