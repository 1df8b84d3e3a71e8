// Splits arbitrary text into tokens: the first byte is the separator, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objects/VLScanner.h"
#include "objects/VLString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const char separator = static_cast<char>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const VLScanner scanner;
  VLString token;
  const char* rest = text.c_str();
  while (rest != nullptr) {
    const char* next = scanner.nextToken(rest, token, separator);
    if (static_cast<size_t>(token.length()) > text.size() || (next != nullptr && next <= rest)) {
      std::abort();
    }
    rest = next;
  }
  return 0;
}
