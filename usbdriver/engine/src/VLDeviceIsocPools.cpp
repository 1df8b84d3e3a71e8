// The four isochronous request pools: their allocation at start, the drain of their requests and their reset.
#include "engine/VLDevice.h"
#include "nt/Irql.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

void VLDevice::setIrpPoolsHighSpeed(CCHAR stackSize) {
  mIsocInPool.allocate(mbHighSpeed, stackSize);
  mIsocOutPool.allocate(mbHighSpeed, stackSize);
  mFeedbackPool.allocate(mbHighSpeed, stackSize);
  mKeepAlivePool.allocate(mbHighSpeed, stackSize);
}

// The pools are counted one after another, so a zero holds only while nothing sends new requests.
LONG VLDevice::countPendingIsocRequests() const {
  return mIsocInPool.countPending() + mIsocOutPool.countPending() + mFeedbackPool.countPending() +
         mKeepAlivePool.countPending();
}

bool VLDevice::isocPoolsDrained() const {
  return countPendingIsocRequests() == 0;
}

// Polls up to kIsocDrainRounds times, sleeping kIsocDrainRoundMs between counts, and returns at
// the first count of zero.
bool VLDevice::waitIsocPoolsDrained() {
  // Sleeping is allowed only at PASSIVE_LEVEL; above it the pools are checked once, without
  // waiting.
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("VLDevice::waitIsocPoolsDrained() - invalid IRQ Level %d\n",
                     static_cast<int>(KeGetCurrentIrql()));
    return isocPoolsDrained();
  }
  for (ULONG round = 0; round < kIsocDrainRounds; ++round) {
    const LONG pending = countPendingIsocRequests();
    Core::debugPrint("VLDevice::waitIsocPoolsDrained countUsed:%d\n", static_cast<int>(pending));
    if (pending == 0) {
      return true;
    }
    Core::debugPrint("...pending isoc countUsed:%d\n", static_cast<int>(pending));
    threadSleep(kIsocDrainRoundMs);
  }
  // Counted once more, since requests may have come back during the last sleep.
  const bool drained = isocPoolsDrained();
  if (!drained) {
    Core::debugPrint("VLDevice::waitIsocPoolsDrained - gave up, countUsed:%d\n",
                     static_cast<int>(countPendingIsocRequests()));
  }
  return drained;
}

bool VLDevice::resetIsocPools() {
  const LONG pending = countPendingIsocRequests();
  // Requests in flight still complete into their blocks, so a single one keeps all four pools from
  // being reset.
  if (pending > 0) {
    Core::debugPrint("VLDevice::resetIsocPools - %d requests in flight, not reset\n", static_cast<int>(pending));
    return false;
  }
  bool reset = mIsocInPool.resetAll();
  // The call stands left of && so that a pool is reset even when an earlier one failed.
  reset = mIsocOutPool.resetAll() && reset;
  reset = mFeedbackPool.resetAll() && reset;
  reset = mKeepAlivePool.resetAll() && reset;
  return reset;
}
