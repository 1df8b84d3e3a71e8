#include "codecs/SaturatedMix.h"

#include <limits>

#include "codecs/DmaCodecHooks.h"

void addSamplesSaturatedScalar(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int64_t sum = static_cast<std::int64_t>(destination[i]) + source[i];
    destination[i] = static_cast<std::int32_t>(sum < low ? low : sum > high ? high : sum);
  }
}

#if defined(__i386__)

SaturatedMixScope::SaturatedMixScope() : mAdder(addSamplesSaturatedScalar) {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) {
    saveFpuState(mScratchArea);
    mbStateSaved = true;
    mAdder = addSamplesSaturatedSse2;
  }
}

SaturatedMixScope::~SaturatedMixScope() {
  if (mbStateSaved) {
    restoreFpuState(mScratchArea);
  }
}

#else

SaturatedMixScope::SaturatedMixScope() : mAdder(addSamplesSaturatedSse2) {}

SaturatedMixScope::~SaturatedMixScope() = default;

#endif
