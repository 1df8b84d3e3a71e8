// The streaming state: suspend around device requests, stop, the drain of the requests in flight and the
// recovery counters.
#include "engine/KernelDeviceLink.h"
#include "engine/VLDevice.h"
#include "frame/KernelDeviceWorkCommands.h"
#include "nt/Irql.h"
#include "platform/Interlocked.h"
#include "vncore/Threads.h"
#include "vncore/Trace.h"

namespace {

constexpr LONG kRecoveryStartCount = 200;
// Bounds both waits: about 1 s in stopAudioRequests at 10 ms a round, and about 0.5 s in the drain
// of a suspend at 5 ms.
constexpr ULONG kDrainRounds = 100;
constexpr ULONG kStopDrainWaitMs = 10;
constexpr ULONG kSuspendDrainWaitMs = 5;
constexpr ULONG kBulkCancelSettleMs = 100;
constexpr ULONG kSuspendSettleMs = 50;

}  // namespace

// True only if this call suspended the stream. The level is checked before mStream.suspend, so a
// refusal leaves the state untouched; everything after it may sleep and needs PASSIVE_LEVEL.
bool VLDevice::suspendStreaming() {
  if (mStream.isStreamingStarted() == 0) {
    return false;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("VLDevice::suspendStreaming() - invalid IRQ Level %d", static_cast<int>(KeGetCurrentIrql()));
    return false;
  }
  if (!mStream.suspend("VLDevice::suspendStreaming")) {
    return false;
  }
  setStreamingStarted(0, "VLDevice::suspendStreaming");
  mThreadBank.setRtsFunc(nullptr);
  stopAudioRequests();
  drainPendingRequests(kDrainRounds, kSuspendDrainWaitMs, "VLDevice::suspendStreaming");
  stopControllerPort();
  threadSleep(kSuspendSettleMs);
  return true;
}

// With wait 0 it only changes state and never sleeps, which is what irqlOnStreamBroken needs. Any
// other value also cancels and drains the requests, provided the caller runs at PASSIVE_LEVEL.
void VLDevice::stopStreaming(ULONG wait, const char* origin) {
  Core::debugPrint("VLDevice::stopStream called from %s\n", origin != nullptr ? origin : "");
  mThreadBank.setRtsFunc(nullptr);
  setStreamingStarted(0, "VLDevice::stopStream");
  mStream.setModeInForce(StreamingMode::none);
  if (wait == 0) {
    return;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    Core::debugPrint("VLDevice::stopStreaming() - invalid IRQ Level %d", static_cast<int>(KeGetCurrentIrql()));
    return;
  }
  stopAudioRequests();
  stopControllerPort();
}

// Gives up after the last round without telling its caller, so returning does not prove that
// nothing is pending. suspendStreaming therefore drains once more afterwards.
void VLDevice::stopAudioRequests() {
  threadSleep(kBulkCancelSettleMs);
  setStreamingStarted(0, "VLDevice::stopAudioRequests");
  cancelBulkTransfers(1);
  cancelInterruptTransfers(true);
  for (ULONG round = 0; round < kDrainRounds; ++round) {
    const LONG used = countPendingIsocRequests();
    Core::debugPrint("VLDevice::stopAudioRequests countUsed:%d\n", static_cast<int>(used));
    if (used == 0) {
      return;
    }
    Core::debugPrint("...pending isoc countUsed:%d\n", static_cast<int>(used));
    threadSleep(kStopDrainWaitMs);
  }
}

bool VLDevice::drainPendingRequests(ULONG rounds, ULONG waitMs, const char* what) {
  for (ULONG round = 0; round < rounds; ++round) {
    if (countPendingIsocRequests() == 0) {
      return true;
    }
    threadSleep(waitMs);
  }
  // Counted again because a request may have ended during the last sleep; with 0 rounds this is
  // the only count.
  const LONG pending = countPendingIsocRequests();
  if (pending != 0) {
    Core::debugPrint("%s requests still pending:%d\n", what, static_cast<int>(pending));
  }
  return pending == 0;
}

void VLDevice::setStreamingStarted(UCHAR value, const char* origin) {
  const LONG count = mStream.setStreamingStarted(value, origin);
  // A count of 200 does nothing yet, 201 queues the recovery. The counter is cleared first, so the
  // next stop does not queue it again.
  if (value == 0 && count > kRecoveryStartCount) {
    mStream.clearStartLoopCount();
    if (m_cKernelDevice != nullptr) {
      m_cKernelDevice->queueWork(kWorkInitRecovery, "VLDevice::setStreamingStarted 0");
    }
  }
}

// A lower level is only logged and the work goes on. Nothing here waits for requests; what remains
// is left to the handler queued on the thread bank.
void VLDevice::irqlOnStreamBroken(const char* origin) {
  Core::debugPrint("VLDevice::irqlOnStreamBroken from %s\n", origin != nullptr ? origin : "");
  if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
    Core::debugPrint("VLDevice::irqlOnStreamBroken() - IRQ Level %d below DISPATCH_LEVEL\n",
                     static_cast<int>(KeGetCurrentIrql()));
  }
  stopStreaming(0, "VLDevice::irqlOnStreamBroken");
  mStream.breakOff(origin);
  mThreadBank.queueHandleStreamBroken();
}

// The ZV unit follows the stream; a device without one has nothing to tell.
void VLDevice::stopControllerPort() {
  mZv.streamingStopped();
}
