// The machine's stand-in for the control-panel program tarvpan, installed as C:\Windows\Tarvik\tarvpan.exe. It
// holds the mutex "Tarvik", shows a top-level window titled "Tarvik" until the window is closed, brings the window
// to the top on WM_USER+12, and writes what it received to the panel journal (PanelJournal.h) and the debugger
// output.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace panel {

inline constexpr char kProgramPath[] = "C:\\Windows\\Tarvik\\tarvpan.exe";

// Runs the program for a command line in the calling thread until its window is closed; 1 for a command line it
// refuses (it then shows no window).
DWORD runPanel(const std::string& commandLine);

// Installs the program in the machine at path.
void installPanel(std::string_view path = kProgramPath);

}  // namespace panel
