// Trace and debug output: formatted text to the debugger in pieces of at most 1023 characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

// One byte per module: while non-zero, only forced output is written.
extern std::uint8_t quietDebugOutput;

inline constexpr std::size_t DebugChunkCapacity = 1023;

// Writes the text unless the module is quiet and the output is not forced.
void debugOutput(const char* text, bool forced = false);
// Formats (the core formatter's conventions) and outputs in pieces of at most 1023 characters;
// adds no line break. Returns the characters formatted.
std::size_t debugPrint(const char* format, ...);
// Terminates buffer at length (buffer holds length + 1 bytes) and outputs it unless quiet.
void debugOutputChunk(char* buffer, std::size_t length);
// Outputs "..." followed by the text cut to 1020 characters; returns the count of the text's formatting.
std::size_t debugPrintEllipsis(const void* ignored, const char* format, ...);
// Reports a failed assertion; does not stop the program.
void assertFailed(const char* expression, const char* file, int line);
// User build only: raises the runtime's abort signal.
void abortProcess();

// Prints "+enter name(object)" on construction and "-leave name(object)" on destruction when
// enabled (the name alone when object is null).
class TraceScope {
 public:
  TraceScope(std::int32_t enabled, const char* name, const void* object = nullptr);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  std::int32_t mEnabled;
  const char* mpName;
  const void* mpObject;
};

}  // namespace Core
