/*
 * Measures elapsed time with the performance counter: init derives the scale factors, start stores
 * a count, and later calls scale the difference.
 */
#include "objects/HiResTimer.h"

#include "win32/Time.h"

namespace {

// Counts are taken as unsigned 64-bit numbers before they are scaled.
double countsSince(int64_t start, int64_t now) {
  return static_cast<double>(static_cast<uint64_t>(now - start));
}

}  // namespace

// Leaves both factors as they were when no positive frequency can be read. At 10,000,000 counts
// per second, one count is 0.1 microseconds.
void HiResTimer::init() {
  LARGE_INTEGER frequency{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) {
    return;
  }
  mdMicrosecondsPerCount = 1000000.0 / static_cast<double>(frequency.QuadPart);
  mdNanosecondsPerCount = 1000000000.0 / static_cast<double>(frequency.QuadPart);
}

void HiResTimer::start() {
  miStart = now();
}

int64_t HiResTimer::elapsedMicroseconds() const {
  return static_cast<int64_t>(countsSince(miStart, now()) * mdMicrosecondsPerCount);
}

uint64_t HiResTimer::elapsedNanoseconds() const {
  return static_cast<uint64_t>(countsSince(miStart, now()) * mdNanosecondsPerCount);
}

// One reading ends this lap and starts the next, so no time is lost between laps.
uint64_t HiResTimer::lapNanoseconds() {
  const int64_t current = now();
  const auto nanoseconds = static_cast<uint64_t>(countsSince(miStart, current) * mdNanosecondsPerCount);
  miStart = current;
  return nanoseconds;
}

int64_t HiResTimer::now() {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}
