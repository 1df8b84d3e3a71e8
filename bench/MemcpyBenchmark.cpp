// Baseline: plain memcpy over one period of 32-channel frames between page-aligned buffers, the
// yardstick of the other benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "PageBuffer.h"

namespace {

void BM_MemcpyPeriod(benchmark::State& state) {
  const std::size_t samples = static_cast<std::size_t>(state.range(0)) * 32;
  PageBuffer<std::int32_t> source(samples);
  std::fill(source.data(), source.data() + samples, 7);
  PageBuffer<std::int32_t> destination(samples);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), samples * sizeof(std::int32_t));
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples));
}
BENCHMARK(BM_MemcpyPeriod)->Arg(256);

}  // namespace
