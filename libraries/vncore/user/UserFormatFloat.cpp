// User build: floating conversions through the runtime's formatter.
#include <cstdio>

#include "vncore/Format.h"
#include "vncore/Memory.h"
#include "vncore/PlatformLayer.h"

namespace Core {
namespace {

constexpr int shortResult = 128;

}  // namespace

void formatFloat(Sink& sink, double value, const char* conversion, std::size_t length) {
  // A length equal to the limit is refused too, because the copy needs one more place for its
  // terminating zero.
  if (conversion == nullptr || length >= FloatConversionLimit) {
    return;
  }
  char terminated[FloatConversionLimit];
  for (std::size_t at = 0; at < length; ++at) {
    terminated[at] = conversion[at];
  }
  terminated[length] = 0;

  char text[shortResult];
  const int result = std::snprintf(text, sizeof(text), terminated, value);
  if (result <= 0) {
    return;
  }
  // snprintf returns the full length without the zero: 127 characters fit the 128 bytes, while 128
  // would lose the last one and go to the heap instead.
  if (result < shortResult) {
    sink.write(text, static_cast<std::size_t>(result));
    return;
  }
  const std::size_t size = static_cast<std::size_t>(result) + 16;
  char* longText = static_cast<char*>(Core::alloc(size));
  if (longText == nullptr) {
    return;
  }
  const int longResult = std::snprintf(longText, size, terminated, value);
  if (longResult > 0) {
    // Never writes more than the size - 1 characters that the buffer can hold before its zero.
    sink.write(longText, static_cast<std::size_t>(longResult) < size ? static_cast<std::size_t>(longResult) : size - 1);
  }
  Core::free(longText);
}

bool PlatformLayer::formatFloatArgument(Sink& sink, const char* conversion, std::size_t length,
                                        FormatArguments& arguments) {
  // Takes the next argument off the list; a float passed through an ellipsis arrives as a double.
  formatFloat(sink, va_arg(arguments.mArgs, double), conversion, length);
  return true;
}

}  // namespace Core
