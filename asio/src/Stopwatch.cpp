/*
 * Measures elapsed time as the difference of two performance counter readings, scaled by the
 * counter frequency read once at construction. Each measurement works from miStart, which lap and
 * elapsedSince move, so the time printed by the destructor runs from the latest start and not
 * necessarily from construction.
 */
#include "Stopwatch.h"

#include "vncore/Trace.h"
#include "win32/Time.h"

namespace {

int64_t counterNow() {
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

}  // namespace

// Only the pointer is kept, so text must stay valid until the destructor has printed it.
Stopwatch::Stopwatch(const char* text, uint32_t thresholdUs) : mpText(text), muThreshold(thresholdUs) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  miFrequency = frequency.QuadPart;
  miStart = counterNow();
}

Stopwatch::~Stopwatch() {
  if (mpText == nullptr) {
    return;
  }
  const uint32_t us = microsecondsSinceStart(counterNow());
  if (us >= muThreshold) {
    Core::debugPrint("%s used %d us\n", mpText, static_cast<int>(us));
  }
}

// Multiplies before dividing to keep fractions of a second: 25000 counts at 10000000 per second
// give 2500. A frequency of zero yields 0 instead of a division by zero.
uint32_t Stopwatch::microsecondsSinceStart(int64_t now) const {
  return miFrequency <= 0 ? 0 : static_cast<uint32_t>((now - miStart) * 1000000 / miFrequency);
}

uint32_t Stopwatch::lap() {
  // One reading ends this lap and starts the next, so no time is lost between laps.
  const int64_t now = counterNow();
  const uint32_t us = microsecondsSinceStart(now);
  miStart = now;
  return us;
}

uint32_t Stopwatch::elapsedSince(int64_t count) {
  miStart = count;
  return microsecondsSinceStart(counterNow());
}
