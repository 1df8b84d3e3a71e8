// The TQ4XX mixer state of a device model: the current block (what the device has been sent), the shadow block
// of the registry load, and the software output mix of the TQ481: its live gain matrix, the target the live
// gains ramp towards (the current block's premixer, published under a spin lock so that a mix at
// DISPATCH_LEVEL never reads a gain half-written) and its output buffer.
#pragma once

#include <cstdint>

#include "nt/SpinLock.h"
#include "platform/WinTypes.h"
#include "records/GainMatrix.h"
#include "records/Tq4xxMixerBlock.h"

class DspMixer {
 public:
  // The widest software mix, and the samples its output buffer holds.
  static constexpr ULONG kMaxChannels = 6;
  static constexpr ULONG kOutputSamples = 64 * 1024;

  // Both blocks initialised (no observer, multitrack defaults), the live matrix cleared; the output buffer is
  // allocated (null when memory is short: the mix then produces nothing).
  DspMixer();
  ~DspMixer();
  DspMixer(const DspMixer&) = delete;
  DspMixer& operator=(const DspMixer&) = delete;

  TQ4xx_UI& current() { return mCurrent; }
  const TQ4xx_UI& current() const { return mCurrent; }
  TQ4xx_UI& shadow() { return mShadow; }

  // Passive level, after the current block's premixer changed: the mix's target := that premixer, clamped.
  void publishTarget();
  // Up to DISPATCH_LEVEL: the live gains start again at 0 (every stream resume), so that output fades in.
  void clearGainMatrix();
  // Up to DISPATCH_LEVEL, once per mix call: the live gains a step towards the target.
  void rampLive();
  const GainMatrix& live() const { return mLive; }

  LONG* output() const { return mpOutput; }
  ULONG outputSamples() const { return mpOutput != nullptr ? kOutputSamples : 0; }

  // One output row of an interleaved mix of channels (at most kMaxChannels) inputs: destination[f x channels] :=
  // the sum over j of source[f x channels + j] x the low 32 bits of gains[j], taken from bit 14 with the low 8
  // bits clear, saturated to 0x7FFFFF00 and 0x80000000 beyond +-2^45. Gains must be clamped.
  static void mixRow(LONG* destination, const LONG* source, ULONG frames, const std::int64_t* gains, ULONG channels);

 private:
  TQ4xx_UI mCurrent;
  TQ4xx_UI mShadow;
  // Aligned to their gains' width, so that the mix reads the live rows through plain pointers.
  alignas(8) GainMatrix mLive;
  alignas(8) GainMatrix mTarget;
  mutable KSPIN_LOCK mTargetLock;
  LONG* mpOutput;
};
