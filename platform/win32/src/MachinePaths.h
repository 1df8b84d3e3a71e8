// Internal: Windows paths of the machine's files, and where a bare file name is looked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

inline constexpr char kWindowsFolder[] = "C:\\Windows";
inline constexpr char kSystemFolder[] = "C:\\Windows\\System32";

// The path with '/' as '\' and ASCII letters in lower case: the key paths match by.
std::string foldedPath(std::string_view path);
// "X:\..." (either separator).
bool isAbsolutePath(std::string_view path);
// Whether the name holds a folder separator.
bool hasFolder(std::string_view name);
// The part after the last separator.
std::string_view fileNameOf(std::string_view path);
// The part before the last separator; empty when there is none.
std::string_view folderOf(std::string_view path);
// The name with extension appended when its file name has no '.'; a name ending in '.' loses that dot instead.
std::string withDefaultExtension(std::string_view name, std::string_view extension);

// The installed path a name resolves to: an absolute path as it is, a bare file name in the folders given, then
// the system folder and the Windows folder. None when no file is installed there.
std::optional<std::string> resolveMachineFile(std::string_view name, const std::vector<std::string>& firstFolders);

}  // namespace win32
