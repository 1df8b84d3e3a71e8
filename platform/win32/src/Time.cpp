/*
 * Serves the performance counter and the millisecond time from one machine clock, and keeps the
 * list of timer periods requested through timeBeginPeriod. The list is shared by all threads, so
 * the functions that use it take its lock, and activeTimerPeriods returns a copy.
 */
#include "win32/Time.h"

#include <algorithm>
#include <mutex>

#include "machine/Clock.h"
#include "win32/TimerPeriods.h"

namespace {

constexpr UINT kLongestPeriod = 1'000'000;

struct TimerPeriods {
  std::mutex lock;
  std::vector<UINT> active;
};

TimerPeriods& timerPeriods() {
  static TimerPeriods periods;
  return periods;
}

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) {
    return FALSE;
  }
  count->QuadPart = machine::Clock::now();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) {
    return FALSE;
  }
  frequency->QuadPart = machine::kTicksPerSecond;
  return TRUE;
}

MMRESULT timeBeginPeriod(UINT period) {
  if (period == 0 || period > kLongestPeriod) {
    return TIMERR_NOCANDO;
  }
  TimerPeriods& periods = timerPeriods();
  std::lock_guard guard(periods.lock);
  // The list stays sorted and keeps duplicates, so a period begun twice must be ended twice.
  periods.active.insert(std::upper_bound(periods.active.begin(), periods.active.end(), period), period);
  return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
  TimerPeriods& periods = timerPeriods();
  std::lock_guard guard(periods.lock);
  const auto found = std::find(periods.active.begin(), periods.active.end(), period);
  if (found == periods.active.end()) {
    return TIMERR_NOCANDO;
  }
  periods.active.erase(found);
  return TIMERR_NOERROR;
}

DWORD timeGetTime() {
  // The cast makes the time wrap to 0 after 2^32 milliseconds, about 49.7 days.
  return static_cast<DWORD>(machine::Clock::now() / machine::kTicksPerMillisecond);
}

namespace win32 {

std::vector<UINT> activeTimerPeriods() {
  TimerPeriods& periods = timerPeriods();
  std::lock_guard guard(periods.lock);
  return periods.active;
}

}  // namespace win32
