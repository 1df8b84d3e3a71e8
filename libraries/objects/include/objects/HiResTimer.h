// HiResTimer: elapsed time on the performance counter, in microseconds or nanoseconds.
#pragma once

#include <cstdint>

class HiResTimer {
 public:
  // Takes the counter frequency (the factors stay 0 when it cannot be read); the start count is left as it is.
  void init();
  // Start := the counter now.
  void start();
  // Time since the start, truncated.
  int64_t elapsedMicroseconds() const;
  uint64_t elapsedNanoseconds() const;
  // Time since the start, truncated; the start moves to now.
  uint64_t lapNanoseconds();

 private:
  static int64_t now();

  int64_t miStart = 0;
  double mdMicrosecondsPerCount = 0.0;
  double mdNanosecondsPerCount = 0.0;
};
