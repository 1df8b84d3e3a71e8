// Internal: device interface paths in their Win32 form.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// "\??\USB#..." as user mode names it, "\\?\usb#...": in lower case and narrow text (units above 0xFF become '?').
std::string devicePathOf(std::u16string_view ntPath);

}  // namespace win32
