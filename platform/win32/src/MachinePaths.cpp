/*
 * Takes Windows paths apart as plain text and finds which installed file a name means. Nothing
 * here touches the host's file system: resolveMachineFile asks the installed-file table, and it
 * relies on the other helpers to tell a full path from a bare name. Both '\' and '/' count as
 * separators.
 */
#include "MachinePaths.h"

#include "win32/MachineFiles.h"

namespace win32 {

std::string foldedPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded) {
    if (c == '/') {
      c = '\\';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return folded;
}

bool isAbsolutePath(std::string_view path) {
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

bool hasFolder(std::string_view name) {
  return name.find_first_of("\\/") != std::string_view::npos;
}

std::string_view fileNameOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string_view folderOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
}

// Only the file part is tested for a dot: "C:\a.b\foo" with ".dll" becomes "C:\a.b\foo.dll",
// "foo." becomes "foo", and "foo.bar" stays.
std::string withDefaultExtension(std::string_view name, std::string_view extension) {
  const std::string_view file = fileNameOf(name);
  if (!file.empty() && file.back() == '.') {
    return std::string(name.substr(0, name.size() - 1));
  }
  if (file.find('.') != std::string_view::npos) {
    return std::string(name);
  }
  return std::string(name) + std::string(extension);
}

std::optional<std::string> resolveMachineFile(std::string_view name, const std::vector<std::string>& firstFolders) {
  if (hasFolder(name)) {
    // A relative name with a folder, such as "sub\x.dll", is not searched for in any folder.
    if (!isAbsolutePath(name)) {
      return std::nullopt;
    }
    const std::optional<MachineFile> file = findMachineFile(name);
    return file ? std::optional<std::string>(file->path) : std::nullopt;
  }
  std::vector<std::string> folders = firstFolders;
  folders.emplace_back(kSystemFolder);
  folders.emplace_back(kWindowsFolder);
  for (const std::string& folder : folders) {
    const std::string path = folder + "\\" + std::string(name);
    if (const std::optional<MachineFile> file = findMachineFile(path)) {
      // The first folder with a match wins, and the answer is the spelling the file was installed
      // under.
      return file->path;
    }
  }
  return std::nullopt;
}

}  // namespace win32
