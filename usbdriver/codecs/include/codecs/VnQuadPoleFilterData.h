// A stereo filter of up to four poles and four zeros per channel in double precision, loaded with the
// RIAA playback curve and run in place on blocks of interleaved host samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Layout.h"

// The filter state and coefficients. Every pair is left then right, the left value 16-byte aligned,
// so that one packed two-double operation serves both channels.
struct VnQuadPoleCoefficients {
  double mInputHistory[4][2];   // x[n], x[n-1], x[n-2], x[n-3]
  double mOutputHistory[4][2];  // y[n], y[n-1], y[n-2], y[n-3]
  double mFeedForward[4][2];    // b1..b4
  double mFeedback[4][2];       // a1..a4
  double mGain[2];
  double mInputScale[2];
  std::uint32_t mChannels;  // channels per frame: the distance between frames in samples
};
LAYOUT_OFFSET(VnQuadPoleCoefficients, mInputHistory, 0);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mOutputHistory, 64);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mFeedForward, 128);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mFeedback, 192);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mGain, 256);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mInputScale, 272);
LAYOUT_OFFSET(VnQuadPoleCoefficients, mChannels, 288);

class VnQuadPoleFilterData;

// Filters the block that mpSource, mpDestination and mCount describe. Uses SSE2 registers: the caller
// brackets its run of filters with the codec table's save and restore hooks.
using VnQuadPoleFilterFn = void (*)(VnQuadPoleFilterData* data);

// Filters channels 0 and 1 of every frame once per sample.
void VnQuadPoleFilterFunction_SSE(VnQuadPoleFilterData* data);
// Filters channels 0 and 1 of every frame at twice the rate, a zero after each sample, keeping every
// second output.
void VnQuadPoleFilterFunction_UpSampling_SSE(VnQuadPoleFilterData* data);

// One filter, a member of its device. mpCoefficients points into the object itself, so it is neither
// copied nor moved.
class VnQuadPoleFilterData {
 public:
  VnQuadPoleFilterData();
  VnQuadPoleFilterData(const VnQuadPoleFilterData&) = delete;
  VnQuadPoleFilterData(VnQuadPoleFilterData&&) = delete;
  VnQuadPoleFilterData& operator=(const VnQuadPoleFilterData&) = delete;
  VnQuadPoleFilterData& operator=(VnQuadPoleFilterData&&) = delete;

  // Points mpCoefficients at the first 16-byte boundary of the storage.
  void alignCoefficients();

  // Loads the RIAA set of the rate (44100, 48000, 88200 or 96000 Hz; at 44100 and 48000 Hz the
  // upsampling set when asked for), clears the histories and returns the function to run. Returns
  // null, and the pair gets no filter, for another rate or when the frame has no channels
  // firstChannel and firstChannel + 1 (0 for the pair 1+2, 2 for the pair 3+4).
  VnQuadPoleFilterFn createRIAA(std::uint32_t rate, std::uint32_t channels, bool upsampling,
                                std::uint32_t firstChannel = 0);

  VnQuadPoleCoefficients* mpCoefficients;
  // The caller sets these before each run: the first sample of the pair in the first frame, where the
  // results go (the source again for in-place use), and the block's samples (frames x channels).
  const std::int32_t* mpSource;
  std::int32_t* mpDestination;
  std::int32_t mCount;

 private:
  static constexpr std::size_t kAlignment = 16;

  std::byte* alignedStorage();

  std::byte mStorage[sizeof(VnQuadPoleCoefficients) + kAlignment - 1];
};
