/*
 * Mixes interleaved samples through a gain matrix that moves gradually to its target.
 * publishTarget clamps the edited premixer and copies it to mTarget, rampLive steps mLive towards
 * that, and mixRow applies one row of gains. mTargetLock covers the accesses to mTarget and mLive
 * outside the constructor.
 */
#include "engine/DspMixer.h"

#include <algorithm>

#include "vncore/Memory.h"

namespace {

// The limit applies before the shift by 14: 2^45 >> 14 is 2^31, the first value too large for a
// LONG.
constexpr std::int64_t kSaturationLimit = std::int64_t{1} << 45;
constexpr std::uint32_t kPositiveFull = 0x7FFFFF00;
constexpr std::uint32_t kNegativeFull = 0x80000000;
constexpr std::uint32_t kLowBitsCleared = 0xFFFFFF00;

}  // namespace

DspMixer::DspMixer() {
  mCurrent.init(nullptr, nullptr, false);
  mShadow.init(nullptr, nullptr, false);
  mLive.clear();
  // The target starts at the premixer's initial gains while mLive starts cleared, so the first
  // rampLive calls move between the two.
  mTarget = mCurrent.mPremixer;
  KeInitializeSpinLock(&mTargetLock);
  mpOutput = static_cast<LONG*>(Core::alloc(kOutputSamples * sizeof(LONG)));
}

DspMixer::~DspMixer() {
  if (mpOutput != nullptr) {
    Core::free(mpOutput);
  }
}

void DspMixer::publishTarget() {
  mCurrent.mPremixer.clamp();
  KIRQL irql;
  KeAcquireSpinLock(&mTargetLock, &irql);
  mTarget = mCurrent.mPremixer;
  KeReleaseSpinLock(&mTargetLock, irql);
}

void DspMixer::clearGainMatrix() {
  KIRQL irql;
  KeAcquireSpinLock(&mTargetLock, &irql);
  mLive.clear();
  KeReleaseSpinLock(&mTargetLock, irql);
}

void DspMixer::rampLive() {
  KIRQL irql;
  KeAcquireSpinLock(&mTargetLock, &irql);
  GainMatrix::rampTowards(mLive, mTarget);
  KeReleaseSpinLock(&mTargetLock, irql);
}

void DspMixer::mixRow(LONG* destination, const LONG* source, ULONG frames, const std::int64_t* gains, ULONG channels) {
  if (frames == 0 || destination == nullptr || source == nullptr || gains == nullptr) {
    return;
  }
  channels = std::min(channels, kMaxChannels);
  std::int32_t row[kMaxChannels];
  for (ULONG j = 0; j < channels; ++j) {
    row[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(GainMatrix::clampGain(gains[j])));
  }
  for (ULONG f = 0; f < frames; ++f) {
    const LONG* in = source + std::size_t{f} * channels;
    std::int64_t acc = 0;
    for (ULONG j = 0; j < channels; ++j) {
      acc += std::int64_t{in[j]} * row[j];
    }
    std::uint32_t sample;
    if (acc >= kSaturationLimit) {
      sample = kPositiveFull;
    } else if (acc < -kSaturationLimit) {
      sample = kNegativeFull;
    } else {
      // A gain of 16384 is unity: a sample of 0x100000 with gain 8192 gives 2^33 >> 14, which is
      // 0x80000.
      sample = static_cast<std::uint32_t>(static_cast<std::int32_t>(acc >> 14)) & kLowBitsCleared;
    }
    // One slot per frame is written, so a destination advanced by n fills channel n.
    destination[std::size_t{f} * channels] = static_cast<LONG>(sample);
  }
}
