// The private-profile parser over a file of any content: a section's lines, the section and key lists, one value
// as text and as a number, with buffers of sizes the input chooses; then one key written and read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ProfileFile.h"
#include "win32/PrivateProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ProfileFile file;
  const DWORD bufferSize = size > 0 ? data[0] : 0;
  const std::string section = takeName(data, size);
  const std::string key = takeName(data, size);
  file.write(data, size);

  std::vector<char> buffer(bufferSize);
  volatile DWORD sink = 0;
  sink = sink + GetPrivateProfileSectionA(section.c_str(), buffer.data(), bufferSize, file.path());
  sink = sink + GetPrivateProfileStringA(nullptr, nullptr, "", buffer.data(), bufferSize, file.path());
  sink = sink + GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(), bufferSize, file.path());
  sink =
      sink + GetPrivateProfileStringA(section.c_str(), key.c_str(), "default ", buffer.data(), bufferSize, file.path());
  sink = sink + GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, file.path());
  if (WritePrivateProfileStringA(section.c_str(), key.c_str(), "value", file.path())) {
    sink = sink + GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), bufferSize, file.path());
  }
  return 0;
}
