/*
 * Converts performance counter readings to nanoseconds, using a frequency cached by initClock or
 * queried on each call until then.
 */
#include "vncore/Clock.h"

#include "ModuleState.h"
#include "vncore/PlatformLayer.h"

namespace Core {
namespace {

constexpr ULONGLONG nanosecondsPerSecond = 1'000'000'000;
constexpr ULONGLONG defaultFrequency = 10'000'000;

ULONGLONG gFrequency = 0;

ULONGLONG frequency() {
  return gFrequency != 0 ? gFrequency : PlatformLayer::performanceFrequency();
}

}  // namespace

void initClock() {
  gFrequency = PlatformLayer::performanceFrequency();
}

// Whole seconds are split off because counter x 10^9 would overflow after about 30 minutes at 10
// MHz. At that rate 25000001 counts give 2 s plus 5000001 counts, or 2500000100 ns.
ULONGLONG countsToNanoseconds(ULONGLONG counter, ULONGLONG frequency) {
  if (frequency == 0) {
    frequency = defaultFrequency;
  }
  const ULONGLONG seconds = counter / frequency;
  const ULONGLONG rest = counter % frequency;
  // rest < frequency, so rest x 10^9 fits for every frequency below 1.8 x 10^10.
  return seconds * nanosecondsPerSecond + rest * nanosecondsPerSecond / frequency;
}

ULONGLONG nanoseconds() {
  return countsToNanoseconds(PlatformLayer::performanceCounter(), frequency());
}

LONGLONG elapsedNanoseconds(ULONGLONG* last) {
  const ULONGLONG now = nanoseconds();
  const ULONGLONG before = *last;
  *last = now;
  return static_cast<LONGLONG>(now - before);
}

}  // namespace Core
