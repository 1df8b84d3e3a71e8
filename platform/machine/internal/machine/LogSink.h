// The machine's one log: kernel debugger prints and user debugger output land here, for tests to read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class LogSink {
 public:
  static LogSink& instance();

  // Appends text exactly as given; each call is one piece.
  void write(std::string_view text);

  // Everything written since the last clear, joined.
  std::string text() const;
  // The pieces in the order they were written.
  std::vector<std::string> pieces() const;
  bool contains(std::string_view needle) const;
  std::size_t count(std::string_view needle) const;
  void clear();

  // Copies each piece to standard error as well (for the demo and for debugging a test).
  void setEcho(bool echo);

 private:
  LogSink() = default;
  struct State;
  State& state() const;
};

}  // namespace machine
