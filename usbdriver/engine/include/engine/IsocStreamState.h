// The running state of the isochronous requests of one stream: where each request kind's next request starts,
// its error counts, and the latch that ends the stream once. Completions of one kind may run on two processors
// at once, so each kind's fields, its frame-pattern position and its real-time service pass (the input staging
// buffer, the output host buffer) are used only under that kind's spin lock; the latch is one atomic word.
#pragma once

#include "nt/SpinLock.h"
#include "platform/Interlocked.h"
#include "platform/WinTypes.h"

// The request kinds, also the index of their outstanding counter in StreamingParams.
enum class IsocKind : ULONG { input = 0, output = 1, keepAlive = 2, feedback = 3 };
inline constexpr ULONG kIsocKinds = 4;

// What the USB stack's completion of a request block asks for; the kernel device's routines name it.
enum class IsocRoutine { readRegular, readHeadered, feedback, keepAlive, writeCallback, writePure };

// The streaming-done code that restarts the stream once its requests have all come back.
inline constexpr ULONG kStreamingDoneRestart = 7;

// A log line that would print on every packet of an error state: printed at its first occurrence, then once
// every kEvery occurrences with the count.
struct RateLimitedLog {
  static constexpr ULONG kEvery = 1000;
  volatile LONG mCount = 0;
  // True when this occurrence prints; any IRQL.
  bool take() { return (static_cast<ULONG>(InterlockedIncrement(&mCount)) - 1) % kEvery == 0; }
  ULONG count() const { return static_cast<ULONG>(mCount); }
};

struct IsocStreamState {
  static constexpr ULONG kNoFrame = 0xFFFFFFFF;
  static constexpr ULONG kLeadFrames = 4;     // the first requests start this many frames ahead
  static constexpr ULONG kStartRequests = 9;  // input and feedback requests the start queues
  static constexpr ULONG kServiceFrames = 5;  // frames one feedback or keep-alive request covers
  static constexpr ULONG kFeedbackMaxErrors = 41;
  static constexpr ULONG kFeedbackStartErrors = 20;
  static constexpr ULONG kFeedbackPacketBytes = 3;
  static constexpr ULONG kKeepAlivePacketBytes = 4;
  static constexpr ULONG kHeaderedOutBytes = 104;  // header of a headered output packet

  KSPIN_LOCK mLocks[kIsocKinds];
  ULONG mNextFrame[kIsocKinds] = {};
  ULONG mFeedbackErrors = 0;  // under the feedback lock
  // 0 while the stream runs; the first completion that finds every counter at 0 sets it and ends the stream.
  volatile LONG mDoneLatch = 0;
  RateLimitedLog mOutPacketErrors;
  volatile LONG mOutErrorsBefore = 0;  // the last output request completed had an errored packet
  RateLimitedLog mInRequestErrors;
  RateLimitedLog mNoFreeBlock[kIsocKinds];

  IsocStreamState() {
    for (KSPIN_LOCK& lock : mLocks) {
      KeInitializeSpinLock(&lock);
    }
  }
  KSPIN_LOCK& lock(IsocKind kind) { return mLocks[static_cast<ULONG>(kind)]; }
  ULONG& nextFrame(IsocKind kind) { return mNextFrame[static_cast<ULONG>(kind)]; }
};

// Holds one kind's spin lock for a scope; any IRQL up to DISPATCH_LEVEL.
class IsocKindLock {
 public:
  IsocKindLock(IsocStreamState& state, IsocKind kind) : mLock(state.lock(kind)) { KeAcquireSpinLock(&mLock, &mOld); }
  ~IsocKindLock() { KeReleaseSpinLock(&mLock, mOld); }
  IsocKindLock(const IsocKindLock&) = delete;
  IsocKindLock& operator=(const IsocKindLock&) = delete;

 private:
  KSPIN_LOCK& mLock;
  KIRQL mOld = PASSIVE_LEVEL;
};
