// A microsecond stopwatch over the performance counter; with a text it prints its time at the end of its scope
// when that reaches its threshold.
#pragma once

#include <cstdint>

class Stopwatch {
 public:
  Stopwatch() : Stopwatch(nullptr, 0) {}
  Stopwatch(const char* text, uint32_t thresholdUs);
  ~Stopwatch();
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

  // Microseconds since the start; now becomes the start.
  uint32_t lap();
  // The start becomes count; the microseconds from it to now.
  uint32_t elapsedSince(int64_t count);

 private:
  uint32_t microsecondsSinceStart(int64_t now) const;

  const char* mpText;
  int64_t miStart = 0;
  int64_t miFrequency = 0;
  uint32_t muThreshold;
};
