// Stops the machine when one of its rules is broken, so that a fault fails the test loudly instead of hanging it.
#pragma once

#include <string_view>

namespace machine {

// Prints "machine: <message>" to standard error and aborts the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace machine
