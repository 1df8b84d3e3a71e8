/*
 * Guards the stream's phase as a small atomic state machine. Checked transitions go through
 * move(), which takes a bit set of phases they may start from and logs a refusal; settle, stop and
 * release change the phase quietly when it fits. A suspended stream ignores stop, run and breakOff
 * and leaves that phase through release or begin. A start counter and the last hardware failure
 * are kept beside the phase.
 */
#include "engine/StreamState.h"

#include "platform/Interlocked.h"
#include "vncore/Trace.h"

namespace {

constexpr unsigned bit(StreamPhase phase) {
  return 1u << static_cast<unsigned>(phase);
}

constexpr unsigned kAnyPhase = bit(StreamPhase::stopped) | bit(StreamPhase::starting) | bit(StreamPhase::running) |
                               bit(StreamPhase::suspended) | bit(StreamPhase::broken);

}  // namespace

const char* streamPhaseName(StreamPhase phase) {
  switch (phase) {
    case StreamPhase::stopped:
      return "stopped";
    case StreamPhase::starting:
      return "starting";
    case StreamPhase::running:
      return "running";
    case StreamPhase::suspended:
      return "suspended";
    case StreamPhase::broken:
      return "broken";
  }
  return "?";
}

bool StreamState::move(unsigned allowed, StreamPhase next, const char* transition, const char* origin) {
  StreamPhase current = mPhase.load();
  do {
    if ((allowed & bit(current)) == 0) {
      Core::debugPrint("StreamState::%s refused in %s from %s\n", transition, streamPhaseName(current),
                       origin != nullptr ? origin : "");
      return false;
    }
  } while (!mPhase.compare_exchange_weak(current, next));
  return true;
}

bool StreamState::begin(const char* origin) {
  return move(kAnyPhase & ~bit(StreamPhase::running), StreamPhase::starting, "begin", origin);
}

// Ends a start that never reached running; if the phase has moved on from starting, the exchange
// fails and nothing changes.
void StreamState::settle() {
  StreamPhase expected = StreamPhase::starting;
  mPhase.compare_exchange_strong(expected, StreamPhase::stopped);
}

bool StreamState::run(const char* origin) {
  return move(bit(StreamPhase::stopped) | bit(StreamPhase::starting) | bit(StreamPhase::running), StreamPhase::running,
              "run", origin);
}

bool StreamState::suspend(const char* origin) {
  return move(bit(StreamPhase::running), StreamPhase::suspended, "suspend", origin);
}

void StreamState::stop() {
  StreamPhase current = mPhase.load();
  // Suspended is tested on every pass because a failed exchange may have loaded it.
  while (current != StreamPhase::suspended && !mPhase.compare_exchange_weak(current, StreamPhase::stopped)) {
  }
}

bool StreamState::breakOff(const char* origin) {
  return move(kAnyPhase & ~bit(StreamPhase::suspended), StreamPhase::broken, "breakOff", origin);
}

void StreamState::release() {
  StreamPhase expected = StreamPhase::suspended;
  mPhase.compare_exchange_strong(expected, StreamPhase::stopped);
}

LONG StreamState::setStreamingStarted(UCHAR value, const char* origin) {
  if (value != 0) {
    run(origin);
  } else {
    stop();
  }
  // The count rises on stops and refused starts too; the trace reads the phase back, as run() may
  // have been refused.
  const LONG count = InterlockedIncrement(&mStreamStartLoopCount);
  Core::debugPrint("VLDevice::setStreamingStarted to %d from %s. Count:%d\n", static_cast<int>(isStreamingStarted()),
                   origin != nullptr ? origin : "", static_cast<int>(count));
  return count;
}

void StreamState::clearStartLoopCount() {
  InterlockedExchange(&mStreamStartLoopCount, 0);
}

void StreamState::recordHardwareFailure(NTSTATUS status) {
  // Once a disconnect is recorded it stays, so follow-on errors cannot hide it; other statuses are
  // replaced by the newest.
  if (mbDeviceHardwareFailure != 0 && mDeviceHardwareFailureStatus == STATUS_DEVICE_NOT_CONNECTED) {
    return;
  }
  mDeviceHardwareFailureStatus = status;
  mbDeviceHardwareFailure = 1;
}
