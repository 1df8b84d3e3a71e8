/*
 * Adds and mixes 32-bit sample runs with saturation, one sample at a time, and chooses the adder
 * and mixer that a SaturatedMixScope offers on the running processor. The scalar functions also
 * finish the samples that the vector forms leave over. Where a scope saves register state, it does
 * so in its constructor before the vector form can overwrite it, and its destructor puts it back,
 * so the chosen functions belong inside the scope's lifetime.
 */
#include "codecs/SaturatedMix.h"

#include <cstring>
#include <limits>

#include "codecs/DmaCodecHooks.h"
#include "vncore/SampleArray.h"

void addSamplesSaturatedScalar(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t i = 0; i < count; ++i) {
    // Summed in 64 bits, 2147483647 + 1 is 2147483648 and clamps to 2147483647 instead of
    // wrapping.
    const std::int64_t sum = static_cast<std::int64_t>(destination[i]) + source[i];
    destination[i] = static_cast<std::int32_t>(sum < low ? low : sum > high ? high : sum);
  }
}

void mixSamplesSaturatedScalar(const SampleMixRun& run) {
  if (run.count <= 0) {
    return;
  }
  std::int32_t next = 0;
  if (!run.accumulate) {
    if (run.sourceCount <= 0) {
      clearSamples(run.destination, run.count);
    } else {
      copySamples(run.destination, run.sources[0], run.count);
      next = 1;
    }
  }
  // Each add saturates by itself, so the order of sources matters: 2147483647 + 1 - 1 ends at
  // 2147483646.
  for (; next < run.sourceCount && next < SampleMixRun::kMostSources; ++next) {
    addSamplesSaturatedScalar(run.destination, run.sources[next], run.count);
  }
  if (run.clip) {
    clipShiftSamples24(run.destination, run.count);
  }
}

#if defined(__i386__)

SaturatedMixScope::SaturatedMixScope(std::size_t)
    : mAdder(addSamplesSaturatedScalar), mMixer(mixSamplesSaturatedScalar) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) {
    saveFpuState(mScratchArea);
    mbStateSaved = true;
    mAdder = addSamplesSaturatedSse2;
    mMixer = mixSamplesSaturatedSse2;
  }
}

SaturatedMixScope::~SaturatedMixScope() {
  if (mbStateSaved) {
    restoreFpuState(mScratchArea);
  }
}

#else

namespace {

// The state components of the SSE registers (bit 1) and of the AVX upper halves (bit 2).
constexpr std::uint32_t kSseAndAvxState = 0x6;
constexpr std::size_t kXsaveHeaderOffset = 512;
constexpr std::size_t kXsaveHeaderBytes = 64;

}  // namespace

SaturatedMixScope::SaturatedMixScope(std::size_t samples)
    : mAdder(addSamplesSaturatedSse2), mMixer(mixSamplesSaturatedSse2) {
  __builtin_cpu_init();
  // Shorter runs keep the SSE2 mixer and skip the cost of the state save.
  if (samples >= kAvxPassSamples && __builtin_cpu_supports("avx2")) {
    // XSAVE writes the state bits of its header and XRSTOR wants the rest of the header clear.
    std::memset(mAvxState + kXsaveHeaderOffset, 0, kXsaveHeaderBytes);
    asm volatile("xsave64 %0" : "+m"(mAvxState) : "a"(kSseAndAvxState), "d"(0) : "memory");
    mbAvxStateSaved = true;
    mMixer = mixSamplesSaturatedAvx2;
  }
}

SaturatedMixScope::~SaturatedMixScope() {
  if (mbAvxStateSaved) {
    asm volatile("xrstor64 %0" ::"m"(mAvxState), "a"(kSseAndAvxState), "d"(0) : "memory");
  }
}

#endif
