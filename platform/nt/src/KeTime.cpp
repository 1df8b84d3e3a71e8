/*
 * Time services derived from one source, machine::Clock: the performance counter and interrupt
 * time are its raw value, system time adds the boot time, and the tick count divides by the time
 * increment. Timer resolution is separate bookkeeping: each driver's latest request is kept under
 * a lock and the finest one is reported.
 */
#include "nt/KeTime.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "machine/Clock.h"
#include "nt/DriverContext.h"
#include "nt/KernelTimeSettings.h"

namespace {

// Clock ticks to one tick count: a clock of 312'500 reads as 2 in KeQueryTickCount.
constexpr ULONG kTimeIncrement = 156'250;
constexpr ULONG kFinestResolution = 5'000;

// The resolution each driver asked for.
class TimerResolution {
 public:
  static TimerResolution& instance() {
    // Not destroyed at exit, so calls made during static destruction still find it.
    static TimerResolution* const resolution = new TimerResolution;
    return *resolution;
  }

  ULONG request(nt::DriverId driver, ULONG desired, bool set) {
    std::lock_guard guard(mLock);
    if (set) {
      // Replaces the driver's earlier request. 1'000 is stored as 5'000 and 200'000 as 156'250.
      mRequests[driver] = std::clamp(desired, kFinestResolution, kTimeIncrement);
    } else {
      mRequests.erase(driver);
    }
    return currentLocked();
  }

  ULONG current() {
    std::lock_guard guard(mLock);
    return currentLocked();
  }

 private:
  // The caller holds mLock, which is not recursive, so request() uses this rather than current().
  ULONG currentLocked() const {
    // The coarsest value is the result when no driver has a request.
    ULONG finest = kTimeIncrement;
    for (const auto& [driver, resolution] : mRequests) {
      finest = std::min(finest, resolution);
    }
    return finest;
  }

  std::mutex mLock;
  std::map<nt::DriverId, ULONG> mRequests;
};

}  // namespace

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
  if (PerformanceFrequency != nullptr) {
    PerformanceFrequency->QuadPart = machine::kTicksPerSecond;
  }
  LARGE_INTEGER counter;
  counter.QuadPart = machine::Clock::now();
  return counter;
}

ULONGLONG KeQueryInterruptTime() {
  return static_cast<ULONGLONG>(machine::Clock::now());
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  CurrentTime->QuadPart = nt::kBootSystemTime + machine::Clock::now();
}

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
  TickCount->QuadPart = machine::Clock::now() / kTimeIncrement;
}

ULONG KeQueryTimeIncrement() {
  return kTimeIncrement;
}

ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution) {
  return TimerResolution::instance().request(nt::attributeCall(__builtin_return_address(0)), DesiredTime,
                                             SetResolution != FALSE);
}

namespace nt {

ULONG timerResolution() {
  return TimerResolution::instance().current();
}

}  // namespace nt
