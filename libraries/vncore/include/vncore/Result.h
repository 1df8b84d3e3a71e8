// The core library's 32-bit result codes.
#pragma once

#include <cstdint>

namespace Core {

enum class Result : std::uint32_t {
  Success = 0,
  Failure = 0x80000000,      // any platform error not listed below
  BadArgument = 0x80000001,  // null pointer, negative count, zero length, timeout below -1
  WrongState = 0x80000003,   // the object is not in the state the operation needs
  NoHandle = 0x8000000B,     // the object was never created or is closed
  Timeout = 0x8000000C,
  Abandoned = 0x8000000D,  // the waited mutex's owner ended without releasing it
  Alerted = 0x8000000F,    // kernel builds
  UserApc = 0x80000010,    // kernel builds: a user APC was delivered
};

inline constexpr bool succeeded(Result result) {
  return result == Result::Success;
}

inline constexpr bool failed(Result result) {
  return result != Result::Success;
}

// The code's name ("Success", "BadArgument", ...), "Unknown" for other values.
const char* resultName(Result result);

}  // namespace Core
