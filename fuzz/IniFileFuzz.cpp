// VLIniFile over a file of any content: a section loaded and its values answered by position, keys read as text
// and as numbers, one written.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ProfileFile.h"
#include "objects/VLIniFile.h"
#include "objects/VLString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ProfileFile file;
  const std::string section = takeName(data, size);
  const std::string key = takeName(data, size);
  file.write(data, size);

  VLIniFile ini(file.path());
  ini.loadSection(section.c_str());
  const int32_t count = ini.count(section.c_str());
  VLString value;
  volatile std::uint32_t sink = static_cast<std::uint32_t>(count);  // wraps: the values are any numbers
  for (int32_t index = -1; index <= count && index < 64; ++index) {
    ini.valueAt(section.c_str(), index, value, "");
    sink = sink + static_cast<std::uint32_t>(ini.intAt(section.c_str(), index, 0));
  }
  ini.readString(section.c_str(), key.c_str(), value, "default");
  sink = sink + static_cast<std::uint32_t>(ini.readInt(section.c_str(), key.c_str(), 0));
  ini.writeInt(section.c_str(), key.c_str(), static_cast<int32_t>(sink));
  return 0;
}
