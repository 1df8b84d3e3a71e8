// The RIAA filter over one block of input frames, in frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codecs/VnQuadPoleFilterData.h"

namespace {

// Frames per call of the filter; the buffer holds this many for each channel.
constexpr std::uint32_t kFrames = 256;

// Arguments: channels per frame, upsampling (0 or 1).
void BM_RiaaFilter(benchmark::State& state) {
  const auto channels = static_cast<std::uint32_t>(state.range(0));
  VnQuadPoleFilterData filter;
  const VnQuadPoleFilterFn fn = filter.createRIAA(44100, channels, state.range(1) != 0);
  std::vector<std::int32_t> samples(channels * kFrames);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The product is cut to 32 bits, so the ramp wraps through the signed range with its low byte
    // 0: sample 112 is 2137927680, and sample 113 passes 2^31 and turns negative.
    samples[i] = static_cast<std::int32_t>(i * 0x01234500);
  }
  for (auto _ : state) {
    // Filtered in place, so each iteration works on the output of the one before.
    filter.mpSource = samples.data();
    filter.mpDestination = samples.data();
    // Samples of all channels, 2048 for 8 channels, while the reported rate counts 256 frames.
    filter.mCount = static_cast<std::int32_t>(samples.size());
    fn(&filter);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
  state.SetLabel("frames/s");
}
BENCHMARK(BM_RiaaFilter)->ArgNames({"channels", "upsampling"})->Args({2, 0})->Args({2, 1})->Args({8, 0})->Args({8, 1});

}  // namespace
