// The output-lead watchdog.
#include "engine/FrameDiffCounter.h"

#include "platform/Interlocked.h"
#include "vncore/Trace.h"

FrameDiffCounter::FrameDiffCounter() {
  init(nullptr, 0);
}

void FrameDiffCounter::init(const LONG* streamingOutMax, LONG window) {
  mpStreamingOutMax = streamingOutMax;
  mWindow = window;
  InterlockedExchange(&mDifference, 0);
  mLowLimit = 0;
  mHighLimit = 0;
  mLastOut = 0;
  mExpectedDifference = 0;
  mCachedOutMax = 0;
  mFramesAtLow = 0;
  mFramesAtHigh = 0;
  mFramesBelowLow = 0;
  mFramesAboveHigh = 0;
  // -1 means that the counters are already reset and no run at the expected value is being timed;
  // the first deviation in on_Output changes it to 0.
  mFramesAtExpected = -1;
}

void FrameDiffCounter::on_Input(ULONG frames) {
  // Input adds and output subtracts on the same counter, so both use interlocked operations and no
  // update is lost if they overlap.
  InterlockedExchangeAdd(&mDifference, static_cast<LONG>(frames));
}

void FrameDiffCounter::updateLimits(ULONG frames) {
  bool changed = false;
  const LONG outMax = mpStreamingOutMax != nullptr ? *mpStreamingOutMax : 0;
  if (outMax != mCachedOutMax) {
    Core::debugPrint("FrameDiffCounter *mpStreamingOutMax(%d) changed(or init)\n", outMax);
    mCachedOutMax = outMax;
    changed = true;
  }
  if (mLastOut != frames) {
    Core::debugPrint("FrameDiffCounter mLastOut(%d) changed to numFrames(%d)\n", mLastOut, frames);
    mLastOut = frames;
    changed = true;
  }
  if (changed) {
    const LONG lastOut = static_cast<LONG>(mLastOut);
    // With an outMax of 3 and 64 frames the expected value is -192, the low limit -320 and the
    // high limit -128. The band is uneven: two blocks below, one above.
    mExpectedDifference = -(lastOut * mCachedOutMax);
    mLowLimit = mExpectedDifference - 2 * lastOut;
    mHighLimit = mExpectedDifference + lastOut;
    Core::debugPrint("FrameDiffCounter limits: %d to %d\n", mLowLimit, mHighLimit);
  }
}

bool FrameDiffCounter::on_Output(ULONG frames) {
  updateLimits(frames);
  const LONG count = static_cast<LONG>(frames);
  // InterlockedExchangeAdd returns the value before the change, so count is subtracted once more
  // to get the new one.
  const LONG difference = InterlockedExchangeAdd(&mDifference, -count) - count;
  if (difference == mExpectedDifference) {
    if (mFramesAtExpected != -1) {
      mFramesAtExpected += count;
      // The side counters are forgiven only after mWindow frames in a row at the expected value; a
      // shorter visit leaves them standing.
      if (mFramesAtExpected >= mWindow) {
        Core::debugPrint("FrameDiffCounter detected expected state. reset counters.\n");
        mFramesAtLow = 0;
        mFramesAtHigh = 0;
        mFramesBelowLow = 0;
        mFramesAboveHigh = 0;
        mFramesAtExpected = -1;
      }
    }
    return false;
  }
  mFramesAtExpected = 0;
  if (difference <= mLowLimit) {
    return onLowSide(difference, count);
  }
  if (difference >= mHighLimit) {
    return onHighSide(difference, count);
  }
  return false;
}

// Returns true when a restart is due. Exactly at the limit mWindow frames are tolerated, beyond it
// only half: with a window of 48000 that is 24000. The two counts add up separately, and the high
// side's counts are cleared because the drift has changed direction.
bool FrameDiffCounter::onLowSide(LONG difference, LONG frames) {
  mFramesAboveHigh = 0;
  mFramesAtHigh = 0;
  if (difference == mLowLimit) {
    mFramesAtLow += frames;
    if (mFramesAtLow >= mWindow) {
      Core::debugPrint("MUST RESTART (hit low) \n");
      return true;
    }
    return false;
  }
  mFramesBelowLow += frames;
  if (mFramesBelowLow >= mWindow / 2) {
    Core::debugPrint("MUST RESTART (exceeded low) \n");
    return true;
  }
  return false;
}

// Mirrors onLowSide, clearing the low side's counts first.
bool FrameDiffCounter::onHighSide(LONG difference, LONG frames) {
  mFramesBelowLow = 0;
  mFramesAtLow = 0;
  if (difference == mHighLimit) {
    mFramesAtHigh += frames;
    if (mFramesAtHigh >= mWindow) {
      Core::debugPrint("MUST RESTART (hit high) \n");
      return true;
    }
    return false;
  }
  mFramesAboveHigh += frames;
  if (mFramesAboveHigh >= mWindow / 2) {
    Core::debugPrint("MUST RESTART (exceeded high) \n");
    return true;
  }
  return false;
}
