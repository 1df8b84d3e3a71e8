// The state of one device's stream: its phase, the recovery counts, the hardware-failure record and the flags the
// start-up steps keep. The phase is one atomic word, written at passive level under the dispatch lock and, for
// the stops and the broken-stream report, from completion routines at DISPATCH_LEVEL; it is read anywhere.
//
// The phase each transition leads to ("-": refused, the phase stays and a line names transition, phase and caller;
// "=": the phase stays):
//
//   from        begin      run       suspend     stop      breakOff   release    settle
//   stopped     starting   running   -           stopped   broken     =          =
//   starting    starting   running   -           stopped   broken     =          stopped
//   running     -          running   suspended   stopped   broken     =          =
//   suspended   starting   -         -           =         -          stopped    =
//   broken      starting   -         -           stopped   broken     =          =
//
// A stop never ends a suspension: a suspended stream stays suspended until a resume begins or a setting change
// releases it.
#pragma once

#include <atomic>

#include "nt/NtStatus.h"
#include "platform/WinTypes.h"

enum class StreamPhase : UCHAR {
  stopped,    // nothing streams and nothing is suspended
  starting,   // a resume is setting the stream up; its mode's start routine has not run yet
  running,    // a mode's start routine marked the stream started
  suspended,  // stopped around a device request or a setting change, to be resumed
  broken,     // stopped from a completion routine; the real-time thread handles the break
};

const char* streamPhaseName(StreamPhase phase);

// The streaming modes, chosen from the pipes of the configuration at every resume; the first that fits wins.
enum class StreamingMode {
  none,
  interruptAudio,
  isocInBulkOut,
  isocInIsocOut,
  isocIn,
  bulkAudio,
  isocOutBulkIn,
  isocOut
};

class StreamState {
 public:
  StreamPhase phase() const { return mPhase.load(); }
  // The started and suspended flags of the stream, as views of the phase.
  UCHAR isStreamingStarted() const { return phase() == StreamPhase::running ? 1 : 0; }
  UCHAR isSuspended() const { return phase() == StreamPhase::suspended ? 1 : 0; }

  // The transitions; each answers whether the phase allowed it. origin: the caller's text.
  // A resume begins: from stopped, starting, suspended or broken.
  bool begin(const char* origin);
  // A resume that started no mode ends: starting becomes stopped; any other phase stays.
  void settle();
  // A mode's start routine marked the stream started: from stopped, starting or running.
  bool run(const char* origin);
  // From running only.
  bool suspend(const char* origin);
  // Any phase but suspended becomes stopped; suspended stays.
  void stop();
  // A completion routine found the stream broken: from stopped, starting, running or broken.
  bool breakOff(const char* origin);
  // A setting change takes the suspension over: suspended becomes stopped; any other phase stays.
  void release();

  // Any level: the started flag as the Parts' callers set it (1 runs, 0 stops), with the count of these calls
  // since the frame pattern last locked and the log line naming the caller. Answers the new count.
  LONG setStreamingStarted(UCHAR value, const char* origin);
  LONG startLoopCount() const { return mStreamStartLoopCount; }
  void clearStartLoopCount();
  // Broken streams handled since the frame pattern last locked.
  LONG countStreamBreak() { return ++mStreamBreakCount; }
  LONG streamBreakCount() const { return mStreamBreakCount; }
  void clearStreamBreakCount() { mStreamBreakCount = 0; }

  // Any level up to DISPATCH_LEVEL: records a failure of the device; a recorded STATUS_DEVICE_NOT_CONNECTED is
  // kept. Nothing clears the record.
  void recordHardwareFailure(NTSTATUS status);
  UCHAR hasHardwareFailure() const { return mbDeviceHardwareFailure.load(); }
  NTSTATUS hardwareFailureStatus() const { return mDeviceHardwareFailureStatus; }

  // The mode the last resume started (none after a stop).
  StreamingMode modeInForce() const { return mStreamingModeInForce.load(); }
  void setModeInForce(StreamingMode mode) { mStreamingModeInForce = mode; }

  // The flags of the start-up steps, each written at passive level under the dispatch lock.
  // Set at every resume, cleared by the feedback check once the stream has started.
  UCHAR mbStartPhase = 0;
  // 1 until the stored device settings are loaded at the first start.
  UCHAR mbFirstStart = 1;
  // The start-up frequency requests have been sent.
  UCHAR mbFrequencySet = 0;
  // 1 until the streaming-format set-up ran.
  UCHAR mbFormatPending = 1;
  // Set at every start from the device's identity.
  UCHAR mbInterruptStreaming = 0;
  // The isoc-in, isoc-out mode keeps the real-time thread's service routine and jobs disabled.
  UCHAR mbThreadFuncDisabledByMode = 0;

 private:
  // Moves from a phase of allowed (bit per phase) to next; otherwise logs the refusal.
  bool move(unsigned allowed, StreamPhase next, const char* transition, const char* origin);

  std::atomic<StreamPhase> mPhase{StreamPhase::stopped};
  volatile LONG mStreamStartLoopCount = 0;
  LONG mStreamBreakCount = 0;
  std::atomic<UCHAR> mbDeviceHardwareFailure{0};
  volatile NTSTATUS mDeviceHardwareFailureStatus = STATUS_SUCCESS;
  std::atomic<StreamingMode> mStreamingModeInForce{StreamingMode::none};
};
