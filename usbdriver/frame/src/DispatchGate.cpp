#include "frame/DispatchGate.h"

#include "nt/KeWait.h"
#include "platform/Interlocked.h"
#include "vncore/Threads.h"

namespace {

constexpr ULONG kPollMs = 1;
constexpr LONGLONG kPauseTicks = 1;  // 100 ns

}  // namespace

LONG DispatchGate::read() const {
  return InterlockedCompareExchange(&mWord, 0, 0);
}

bool DispatchGate::enter() {
  LONG state = read();
  for (;;) {
    const bool admitted = (state & kClosed) == 0;
    const LONG next = state + (admitted ? 1 : kRefusedUnit);
    const LONG before = InterlockedCompareExchange(&mWord, next, state);
    if (before == state) {
      return admitted;
    }
    state = before;
  }
}

void DispatchGate::leave(bool admitted) {
  InterlockedExchangeAdd(&mWord, admitted ? -1 : -kRefusedUnit);
}

bool DispatchGate::isTornDown() const {
  return (read() & kTornDown) != 0;
}

void DispatchGate::waitTornDown() const {
  waitUntil(kTornDown, kTornDown);
}

void DispatchGate::waitUntil(LONG mask, LONG value) const {
  while ((read() & mask) != value) {
    threadSleep(kPollMs);
  }
}

void DispatchGate::close() {
  InterlockedExchangeAdd(&mWord, kClosed);  // once: the teardown runs a single time
  waitUntil(kAdmittedMask, 0);
}

void DispatchGate::markTornDown() {
  InterlockedExchangeAdd(&mWord, kTornDown);
}

void DispatchGate::drainRefused() {
  // A request that has just been dispatched may not have reached the gate yet: the drain ends only after a pause
  // that no refused request spent inside.
  for (;;) {
    waitUntil(kRefusedMask, 0);
    LARGE_INTEGER pause;
    pause.QuadPart = -kPauseTicks;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    if ((read() & kRefusedMask) == 0) {
      return;
    }
  }
}
