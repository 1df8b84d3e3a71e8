// The output-lead watchdog of the interrupt streaming mode: counts input frames against output frames and asks
// for a restart when the lead of the output stays on or beyond the limits around the expected lead (one output
// block per request in flight) for too long. The difference is changed by the input and the output completions,
// which may run at once on two processors, with interlocked operations; the rest only by the output side.
#pragma once

#include "platform/Interlocked.h"
#include "platform/WinTypes.h"

class FrameDiffCounter {
 public:
  // As init (null, 0): no output request count is watched yet.
  FrameDiffCounter();

  // At every resume: every counter, limit and cached value 0; streamingOutMax is the device's count of output
  // requests kept in flight (null counts as 0); window is the frames counted before a verdict, one second.
  void init(const LONG* streamingOutMax, LONG window);
  // Per input block.
  void on_Input(ULONG frames);
  // Per output block; true when the stream must restart.
  bool on_Output(ULONG frames);

  LONG difference() { return InterlockedCompareExchange(&mDifference, 0, 0); }
  LONG lowLimit() const { return mLowLimit; }
  LONG highLimit() const { return mHighLimit; }
  LONG expectedDifference() const { return mExpectedDifference; }
  LONG framesAtExpected() const { return mFramesAtExpected; }

 private:
  void updateLimits(ULONG frames);
  bool onLowSide(LONG difference, LONG frames);
  bool onHighSide(LONG difference, LONG frames);

  volatile LONG mDifference;
  LONG mLowLimit;
  LONG mHighLimit;
  ULONG mLastOut;
  LONG mExpectedDifference;
  LONG mCachedOutMax;
  LONG mWindow;
  LONG mFramesAtLow;
  LONG mFramesAtHigh;
  LONG mFramesBelowLow;
  LONG mFramesAboveHigh;
  LONG mFramesAtExpected;
  const LONG* mpStreamingOutMax;
};
