// How the machine's programs read the command line their entry is given (MachineFiles.h).
#pragma once

#include <string>
#include <vector>

namespace win32 {

// The words of a command line, split at spaces and tabs outside double quotes; the quotes group a word and are
// dropped ("" is an empty word).
std::vector<std::string> commandLineWords(const std::string& commandLine);

}  // namespace win32
