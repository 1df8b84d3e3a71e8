// The command line of the control-panel stand-in: "<path>" [/w<host window>] [/i<device id>], both in hex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panel {

struct PanelArguments {
  std::string program;
  std::optional<std::uintptr_t> hostWindow;  // 1 to 16 digits, as either build width prints a pointer
  std::optional<std::uint64_t> deviceId;     // 1 to 16 digits
};

// None for an unknown switch, a value that is no hex number of at most 16 digits, a window that does not fit this
// build's pointers, or a switch given twice.
std::optional<PanelArguments> parsePanelArguments(const std::string& commandLine);

}  // namespace panel
