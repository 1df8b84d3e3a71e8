// User build: the performance counter and the multimedia timer period.
#include "vncore/PlatformLayer.h"
#include "win32/Time.h"

namespace Core {
namespace {

constexpr UINT timerPeriodMs = 1;

}  // namespace

// A failed query gives 0, and so does performanceFrequency, so a caller must check the frequency
// before dividing by it.
ULONGLONG PlatformLayer::performanceCounter() {
  LARGE_INTEGER counter{};
  return QueryPerformanceCounter(&counter) ? static_cast<ULONGLONG>(counter.QuadPart) : 0;
}

ULONGLONG PlatformLayer::performanceFrequency() {
  LARGE_INTEGER frequency{};
  return QueryPerformanceFrequency(&frequency) ? static_cast<ULONGLONG>(frequency.QuadPart) : 0;
}

void PlatformLayer::beginTimerResolution() {
  timeBeginPeriod(timerPeriodMs);
}

// Windows wants each timeBeginPeriod matched with the same period, hence the shared constant.
void PlatformLayer::endTimerResolution() {
  timeEndPeriod(timerPeriodMs);
}

}  // namespace Core
