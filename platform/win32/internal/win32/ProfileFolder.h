// Where private profile files without a folder are looked up.
#pragma once

#include <string>

namespace win32 {

// Sets the folder in which file names without a folder are looked up (the current folder until set).
void setProfileFolder(const std::string& folder);

}  // namespace win32
