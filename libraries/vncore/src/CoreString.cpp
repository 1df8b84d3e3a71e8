#include "vncore/CoreString.h"

namespace Core {

std::size_t strLength(const char* text, std::size_t maxUnits, std::size_t* lengthOut) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (length < maxUnits && text[length] != 0) {
      ++length;
    }
  }
  if (lengthOut != nullptr) {
    *lengthOut = length;
  }
  return length;
}

}  // namespace Core
