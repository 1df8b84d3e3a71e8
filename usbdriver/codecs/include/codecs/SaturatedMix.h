// Saturating mixes of 32-bit host samples: the scalar reference, its SSE2 form, and the scope that
// picks the form the processor allows for one pass of mixes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/DmaCodecTable.h"

// destination, source, count of samples; samples, count: the types of the core library's sample array
// callbacks.
using SaturatedAddFn = void (*)(std::int32_t* destination, const std::int32_t* source, std::int32_t count);
using ClipShiftFn = void (*)(std::int32_t* samples, std::int32_t count);

// One pass of a mix of several sample runs into one destination (count samples each).
struct SampleMixRun {
  static constexpr std::int32_t kMostSources = 4;

  std::int32_t* destination;
  const std::int32_t* sources[kMostSources];
  std::int32_t sourceCount;  // 0 .. kMostSources
  std::int32_t count;
  bool accumulate;  // the destination's samples are the first term; otherwise sources[0] is
  bool clip;        // clipShiftSamples24 of every sum
};
// Sums the terms of run in order, each add saturating as addSamplesSaturatedScalar does; no terms give zeros.
using SampleMixFn = void (*)(const SampleMixRun& run);

// destination[i] += source[i], saturating at the 32-bit range. A count of 0 or less does nothing.
void addSamplesSaturatedScalar(std::int32_t* destination, const std::int32_t* source, std::int32_t count);

// The same with SSE2, bit-identical to the scalar form, for any alignment. In 32-bit builds only on a
// processor with SSE2 and inside a SaturatedMixScope that chose it.
void addSamplesSaturatedSse2(std::int32_t* destination, const std::int32_t* source, std::int32_t count);

// Clips to -0x800000 .. 0x7FFFFF and shifts left by 8 with SSE2, bit-identical to the core library's
// clipShiftSamples24; under the same conditions as addSamplesSaturatedSse2.
void clipShiftSamples24Sse2(std::int32_t* samples, std::int32_t count);

// The scalar reference of a mix run: a copy (or a clear), the saturating adds and the clip, one after another.
void mixSamplesSaturatedScalar(const SampleMixRun& run);
// The same in one pass with SSE2, bit-identical; under the same conditions as addSamplesSaturatedSse2.
void mixSamplesSaturatedSse2(const SampleMixRun& run);

#if defined(__x86_64__)
// The same with AVX2, bit-identical; only on a processor with AVX2 and inside a SaturatedMixScope that chose it.
void mixSamplesSaturatedAvx2(const SampleMixRun& run);
#endif

// One pass of saturating mixes on the caller's stack, legal up to DISPATCH_LEVEL. 64-bit builds add with SSE2
// and mix runs with AVX2 on a processor that has it when the pass is long enough, with the caller's SSE and AVX
// state saved for the pass (XSAVE) and restored when the scope ends, elsewhere with SSE2. 32-bit builds mix with SSE2
// on a processor that has it, with the x87, MMX and SSE state saved for the pass (as the codec table's hooks save it)
// and restored when the scope ends; elsewhere with the scalar form.
class SaturatedMixScope {
 public:
  // Passes of at least this many samples per run pay for the AVX state's save and restore.
  static constexpr std::size_t kAvxPassSamples = 1024;

  // samples: the samples of the pass's runs, which decide whether AVX2 pays.
  explicit SaturatedMixScope(std::size_t samples = 0);
  ~SaturatedMixScope();
  SaturatedMixScope(const SaturatedMixScope&) = delete;
  SaturatedMixScope& operator=(const SaturatedMixScope&) = delete;

  SaturatedAddFn adder() const { return mAdder; }
  SampleMixFn mixer() const { return mMixer; }
  // clipShiftSamples24Sse2 where the pass mixes with SSE2, null where it does not.
  ClipShiftFn vectorClipShift() const { return mAdder == addSamplesSaturatedSse2 ? clipShiftSamples24Sse2 : nullptr; }

 private:
  SaturatedAddFn mAdder;
  SampleMixFn mMixer;
#if defined(__i386__)
  bool mbStateSaved = false;
  BYTE mScratchArea[kDmaCodecHookScratchBytes];
#elif defined(__x86_64__)
  // The XSAVE image of the SSE and AVX state: the legacy area, the header and the AVX upper halves.
  static constexpr std::size_t kAvxStateBytes = 832;
  bool mbAvxStateSaved = false;
  alignas(64) BYTE mAvxState[kAvxStateBytes];
#endif
};
