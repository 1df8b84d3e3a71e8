#include "DevicePaths.h"

namespace win32 {

std::string devicePathOf(std::u16string_view ntPath) {
  constexpr std::u16string_view kNtPrefix = u"\\??\\";
  if (ntPath.substr(0, kNtPrefix.size()) == kNtPrefix) {
    ntPath.remove_prefix(kNtPrefix.size());
  }
  std::string path = "\\\\?\\";
  for (const char16_t unit : ntPath) {
    path += unit <= 0xFF ? static_cast<char>(unit) : '?';
  }
  return path;
}

}  // namespace win32
