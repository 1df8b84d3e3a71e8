// Building the frame pattern for a rate, and handing out the output packets' frame counts.
#include "engine/VLFramePatternObserver.h"

#include <cstdint>

#include "engine/FramePatternDevices.h"

namespace {

constexpr ULONG kPeriodMs = 120;
constexpr ULONG kShortPeriodMs = 20;
constexpr ULONG kMicroframesPerMs = 8;
constexpr ULONG kFullSpeedTolerance = 2;
constexpr ULONG kHighSpeedTolerance = 1;
// The spread settles within a few rounds; the cap ends the rare total it cannot reach exactly.
constexpr ULONG kMaxSpreadRounds = 32;

constexpr ULONG clampTo(ULONG value, ULONG limit) {
  return value < limit ? value : limit;
}

std::int64_t sumOf(const ULONG* entries, ULONG n) {
  std::int64_t sum = 0;
  for (ULONG i = 0; i < n; ++i) {
    sum += entries[i];
  }
  return sum;
}

// Spreads total frames over n entries around base: every entry base, then 1 added to (or taken from) every
// step-th entry until the sum is total or the difference is too small for a step. A negative total counts as 0.
void spread(ULONG n, ULONG* entries, ULONG base, std::int64_t total) {
  if (total < 0) {
    total = 0;
  }
  for (ULONG i = 0; i < n; ++i) {
    entries[i] = base;
  }
  std::int64_t sum = static_cast<std::int64_t>(n) * base;
  for (ULONG round = 0; round < kMaxSpreadRounds && sum != total; ++round) {
    const std::int64_t difference = total - sum;
    const std::int64_t magnitude = difference < 0 ? -difference : difference;
    const ULONG step = static_cast<ULONG>(n / magnitude);
    if (step == 0) {
      return;
    }
    for (ULONG i = 0; i < n; i += step) {
      if (difference > 0) {
        ++entries[i];
      } else if (entries[i] > 0) {
        --entries[i];
      }
    }
    sum = sumOf(entries, n);
  }
}

}  // namespace

VLFramePatternObserver::VLFramePatternObserver(VLDevice* owner) : mpOwner(owner) {
  init(44100, 2, 2, 2, 2, 0, DeviceIdentity());
}

void VLFramePatternObserver::initFromSettings(ULONG rate, const PcmFormat& input, const PcmFormat& output,
                                              UCHAR highSpeed, const DeviceIdentity& identity) {
  init(rate, input.mBytesPerSample, input.mWireChannels, output.mBytesPerSample, output.mWireChannels, highSpeed,
       identity);
}

void VLFramePatternObserver::init(ULONG rate, ULONG inBytesPerSample, ULONG inWireChannels, ULONG outBytesPerSample,
                                  ULONG outWireChannels, UCHAR highSpeed, const DeviceIdentity& identity) {
  rate = clampTo(rate, kMaxRate);
  mReferencePosition = 0;
  ULONG length = FramePatternDevices::hasShortPeriod(identity) ? kShortPeriodMs : kPeriodMs;
  mbHighSpeed = highSpeed != 0 ? 1 : 0;
  if (mbHighSpeed != 0) {
    length *= kMicroframesPerMs;
  }
  length = clampTo(length, kMaxLength);
  mLength = length - length % kFeedbackBlock;

  const ULONG inChannels = inWireChannels == 0 ? 2 : clampTo(inWireChannels, kMaxChannels);
  mInputFrameSize = clampTo(inBytesPerSample, kMaxBytesPerSample) * inChannels;
  if (mInputFrameSize == 0) {
    mInputFrameSize = 1;
  }
  mOutputFrameSize = clampTo(outBytesPerSample, kMaxBytesPerSample) * clampTo(outWireChannels, kMaxChannels);
  mFramesPerMs = rate / 1000;

  mTolerance = mbHighSpeed != 0 ? kHighSpeedTolerance : kFullSpeedTolerance;
  if (FramePatternDevices::needsExactCount(identity, rate)) {
    mTolerance = 0;
  }

  buildNominal(rate);
  for (ULONG i = 0; i < mLength; ++i) {
    mLivePattern[i] = mNominalPattern[i];
  }
  mbLocked = 0;
  mOutputPosition = 0;
  mInputPosition = 0;
  mInputSpan = 1;
  mFeedbackInPosToFix = -1;
  // A rate below one frame per packet has a nominal count of 0: the lower bound stays at 0.
  mLowerBound = mNominalFrames > mTolerance ? mNominalFrames - mTolerance : 0;
  mUpperBound = mNominalFrames + mTolerance;
  for (ULONG k = 0; k < kFeedbackVariants; ++k) {
    spread(kFeedbackBlock, mFeedbackVariants[k], mNominalFrames,
           static_cast<std::int64_t>(mFramesPerMs) + static_cast<std::int64_t>(k) - 2);
  }
}

// The pattern carries the frames of its period, rate × length ms (or microframes), to the nearest whole frame:
// the exact-rate rows where they carry it, the spread otherwise. A 16 ms period cannot carry the 44.1 kHz family
// exactly, and only the nearest count keeps its drift least.
void VLFramePatternObserver::buildNominal(ULONG rate) {
  const std::int64_t unitsPerSecond = mbHighSpeed != 0 ? 1000 * kMicroframesPerMs : 1000;
  const std::int64_t periodFrames = (static_cast<std::int64_t>(rate) * mLength + unitsPerSecond / 2) / unitsPerSecond;
  mNominalFrames = mFramesPerMs;
  if (mbHighSpeed != 0) {
    mNominalFrames /= kMicroframesPerMs;
  }
  if (applyExactRow(rate) && sumOf(mNominalPattern, mLength) == periodFrames) {
    return;
  }
  spread(mLength, mNominalPattern, mNominalFrames, periodFrames);
}

// The rows of the rates whose pattern is known in closed form; false for any other rate.
bool VLFramePatternObserver::applyExactRow(ULONG rate) {
  const bool highSpeed = mbHighSpeed != 0;
  for (ULONG i = 0; i < mLength; ++i) {
    ULONG frames = 0;
    switch (rate) {
      case 32000:
      case 48000:
      case 64000:
      case 96000:
      case 128000:
      case 192000:
        frames = highSpeed ? rate / 8000 : rate / 1000;
        break;
      case 44100:
        frames = highSpeed ? 5 + (i % 2 == 1) + (i % 80 == 0) : 44 + (i % 10 == 0);
        break;
      case 88200:
        frames = highSpeed ? 11 + (i % 40 == 0) : 88 + (i % 5 == 0);
        break;
      case 176400:
        frames = highSpeed ? 22 + (i % 20 == 0) : 176 + (i % 5 == 0) + (i % 5 == 2);
        break;
      default:
        return false;
    }
    mNominalPattern[i] = frames;
  }
  return true;
}

void VLFramePatternObserver::setInputSpan(ULONG entries) {
  const bool valid = mbHighSpeed != 0 && (entries == 2 || entries == 4 || entries == kMicroframesPerMs);
  mInputSpan = valid ? entries : 1;
}

ULONG VLFramePatternObserver::nextOutFrames() {
  const ULONG frames = mLivePattern[mOutputPosition];
  ++mOutputPosition;
  if (mOutputPosition >= mLength) {
    mOutputPosition = 0;
  }
  return frames;
}

ULONG VLFramePatternObserver::nextOutBytes() {
  return nextOutFrames() * mOutputFrameSize;
}

ULONG VLFramePatternObserver::feedbackVariant(ULONG k, ULONG index) const {
  return k < kFeedbackVariants && index < kFeedbackBlock ? mFeedbackVariants[k][index] : 0;
}
