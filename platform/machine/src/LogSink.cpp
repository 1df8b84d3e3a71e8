/*
 * Collects log text as separate pieces in one process-wide state behind a mutex, echoing to stderr
 * when asked. Searches work on the joined text, so a needle split over two writes is still found.
 */
#include "machine/LogSink.h"

#include <cstdio>
#include <mutex>

namespace machine {

struct LogSink::State {
  mutable std::mutex lock;
  std::vector<std::string> pieces;
  bool echo = false;
};

LogSink& LogSink::instance() {
  static LogSink sink;
  return sink;
}

LogSink::State& LogSink::state() const {
  static State shared;
  return shared;
}

void LogSink::write(std::string_view text) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.pieces.emplace_back(text);
  if (s.echo) {
    // Written under the lock, so the echo keeps the order of the pieces.
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

std::string LogSink::text() const {
  State& s = state();
  std::lock_guard guard(s.lock);
  std::string joined;
  for (const std::string& piece : s.pieces) {
    joined += piece;
  }
  return joined;
}

std::vector<std::string> LogSink::pieces() const {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.pieces;
}

bool LogSink::contains(std::string_view needle) const {
  return text().find(needle) != std::string::npos;
}

std::size_t LogSink::count(std::string_view needle) const {
  // An empty needle matches without advancing, so the loop below would not end.
  if (needle.empty()) {
    return 0;
  }
  const std::string all = text();
  std::size_t found = 0;
  // Matches do not overlap: "aa" in "aaaa" counts 2.
  for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) {
    ++found;
  }
  return found;
}

void LogSink::clear() {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.pieces.clear();
}

void LogSink::setEcho(bool echo) {
  State& s = state();
  std::lock_guard guard(s.lock);
  s.echo = echo;
}

}  // namespace machine
