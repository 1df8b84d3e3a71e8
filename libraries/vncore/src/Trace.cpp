/*
 * Formats debug text and passes it to the platform's debug output, in chunks for debugPrint and as
 * one cut-off line for debugPrintEllipsis. Both end in debugOutput, where quietDebugOutput
 * silences whatever is not forced. TraceScope uses debugPrint to log a matching pair of lines
 * around a scope.
 */
#include "vncore/Trace.h"

#include <cstdarg>

#include "vncore/Format.h"
#include "vncore/PlatformLayer.h"

namespace Core {

std::uint8_t quietDebugOutput = 0;

namespace {

constexpr char ellipsis[] = "...";
constexpr std::size_t ellipsisLength = sizeof(ellipsis) - 1;

void outputChunk(char* buffer, std::size_t length, void*) {
  debugOutputChunk(buffer, length);
}

}  // namespace

void debugOutput(const char* text, bool forced) {
  if (quietDebugOutput == 0 || forced) {
    PlatformLayer::debugOutput(text);
  }
}

std::size_t debugPrint(const char* format, ...) {
  // The extra byte is not told to the sink, so a full chunk still leaves room for the zero that
  // debugOutputChunk writes at buffer[length].
  char buffer[DebugChunkCapacity + 1];
  Sink sink;
  sink.initCallback(buffer, DebugChunkCapacity, outputChunk, nullptr);
  va_list args;
  va_start(args, format);
  const std::size_t count = vformat(sink, format, args);
  va_end(args);
  return count;
}

void debugOutputChunk(char* buffer, std::size_t length) {
  buffer[length] = 0;
  debugOutput(buffer, false);
}

std::size_t debugPrintEllipsis(const void*, const char* format, ...) {
  char buffer[DebugChunkCapacity + 1];
  Core::snprintf(buffer, sizeof(buffer), "%s", ellipsis);
  va_list args;
  va_start(args, format);
  // Formatting starts on the terminator behind the three dots, and the size shrinks by the same
  // three. The returned count leaves the dots out.
  const std::size_t count = Core::vsnprintf(buffer + ellipsisLength, sizeof(buffer) - ellipsisLength, format, args);
  va_end(args);
  debugOutput(buffer, false);
  return count;
}

// Only logs the failure and returns, so execution goes on in the caller.
void assertFailed(const char* expression, const char* file, int line) {
  debugPrint("Assertion failed \"%s\" in file %s at line %d\n", expression, file, line);
}

// The flag and the name pointer are kept for the destructor, so enter and leave pair up even if
// the caller's flag changes, and the name must outlive the scope.
TraceScope::TraceScope(std::int32_t enabled, const char* name, const void* object)
    : mEnabled(enabled), mpName(name), mpObject(object) {
  if (mEnabled == 0) {
    return;
  }
  if (mpObject != nullptr) {
    debugPrint("+enter %s(%p)\n", mpName, mpObject);
  } else {
    debugPrint("+enter %s\n", mpName);
  }
}

TraceScope::~TraceScope() {
  if (mEnabled == 0) {
    return;
  }
  if (mpObject != nullptr) {
    debugPrint("-leave %s(%p)\n", mpName, mpObject);
  } else {
    debugPrint("-leave %s\n", mpName);
  }
}

}  // namespace Core
