#include "DevicePaths.h"

namespace win32 {

std::string devicePathOf(std::u16string_view ntPath) {
  constexpr std::u16string_view kNtPrefix = u"\\??\\";
  if (ntPath.substr(0, kNtPrefix.size()) == kNtPrefix) {
    ntPath.remove_prefix(kNtPrefix.size());
  }
  std::string path = "\\\\?\\";
  for (const char16_t unit : ntPath) {
    // Only ASCII letters are lowered; a path without the NT prefix still gets the Win32 one.
    const char16_t lower = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    path += lower <= 0xFF ? static_cast<char>(lower) : '?';
  }
  return path;
}

}  // namespace win32
