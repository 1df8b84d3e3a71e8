// Text of any content read as a number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "objects/VLString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const VLString string(text.c_str());
  volatile double value = string.toDouble();
  (void)value;
  return 0;
}
