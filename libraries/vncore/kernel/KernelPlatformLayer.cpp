// Kernel builds: debugger output, interlocked operations, the clock, the timer resolution, no floating point.
#include "nt/DbgPrint.h"
#include "nt/KeTime.h"
#include "platform/Interlocked.h"
#include "vncore/PlatformLayer.h"

namespace Core {
namespace {

// 1 ms in 100 ns units.
constexpr ULONG timerResolution = 10'000;

}  // namespace

void PlatformLayer::debugOutput(const char* text) {
  // The text goes through "%s" so that percent signs in it are printed, not read as format
  // specifiers.
  DbgPrint("%s", text);
}

// Returns the value before the addition: adding 3 to 5 stores 8 and returns 5.
std::int32_t PlatformLayer::interlockedExchangeAdd(volatile std::int32_t* target, std::int32_t value) {
  return InterlockedExchangeAdd(target, value);
}

bool PlatformLayer::formatFloatArgument(Sink&, const char*, std::size_t, FormatArguments&) {
  return false;
}

ULONGLONG PlatformLayer::performanceCounter() {
  return static_cast<ULONGLONG>(KeQueryPerformanceCounter(nullptr).QuadPart);
}

ULONGLONG PlatformLayer::performanceFrequency() {
  LARGE_INTEGER frequency{};
  // The frequency comes back through the pointer; the counter value returned is not needed here.
  KeQueryPerformanceCounter(&frequency);
  return static_cast<ULONGLONG>(frequency.QuadPart);
}

void PlatformLayer::beginTimerResolution() {
  ExSetTimerResolution(timerResolution, TRUE);
}

void PlatformLayer::endTimerResolution() {
  // FALSE withdraws the request made by beginTimerResolution, and the resolution argument is then
  // ignored.
  ExSetTimerResolution(0, FALSE);
}

void PlatformLayer::finishInit() {}

}  // namespace Core
