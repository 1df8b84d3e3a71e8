/*
 * Prints the message to stderr, bounded by its length, then flushes and aborts.
 */
#include "machine/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace machine {

void fatal(std::string_view message) {
  std::fprintf(stderr, "machine: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace machine
