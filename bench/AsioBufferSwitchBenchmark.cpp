// The ASIO driver's own work in one buffer switch, its plain-family copies: a host buffer of input spread from the
// shared ring's runs straight into the host's planar half, and the host's output half interleaved (shifted to 24
// bits) straight into the client ring's runs at the output offset. Against memcpy of the same samples
// (one buffer in, one out) between page-aligned buffers: counter x_memcpy, the figure the copies are judged by.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "AsioBufferSet.h"
#include "BaselineRatio.h"
#include "PageBuffer.h"
#include "RingCopies.h"
#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kOutputOffset = 1194;

void fill(std::int32_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFF00u);
  }
}

void BM_BufferSwitchCopies(benchmark::State& state) {
  const auto frames = static_cast<std::int32_t>(state.range(0));
  const auto channels = static_cast<std::int32_t>(state.range(1));
  const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);

  PageBuffer<AudioSM> inputBlock(1);
  PageBuffer<AudioSM> outputBlock(1);
  AudioSMView input;
  AudioSMView output;
  input.init(inputBlock.data(), static_cast<std::uint32_t>(channels), 0, kRate, 0);
  output.init(outputBlock.data(), static_cast<std::uint32_t>(channels), 0, kRate, 0);
  fill(inputBlock.data()->mInterleaved, static_cast<std::size_t>(input.geometry().mRingFrames) * channels);
  AsioBufferSet hostInput;
  AsioBufferSet hostOutput(true);
  if (!hostInput.allocate(0, channels, frames, true) || !hostOutput.allocate(0, channels, frames, true)) {
    state.SkipWithError("allocation");
    return;
  }
  fill(hostOutput.half(0), samples);
  fill(hostOutput.half(1), samples);
  PageBuffer<std::int32_t> source(2 * samples);
  PageBuffer<std::int32_t> destination(2 * samples);
  fill(source.data(), 2 * samples);

  std::uint32_t cursor = 0;
  std::int32_t half = 0;
  runAgainstBaseline(
      state, "memcpy",
      [&] {
        RingCopies::copyInput(input, cursor, 0, hostInput, half, nullptr);
        RingCopies::copyOutput(output, hostOutput, half, kOutputOffset, nullptr);
        half = 1 - half;
        benchmark::DoNotOptimize(hostInput.half(half));
      },
      [&] {
        std::memcpy(destination.data(), source.data(), 2 * samples * sizeof(std::int32_t));
        benchmark::DoNotOptimize(destination.data());
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(samples) * 4);
}

BENCHMARK(BM_BufferSwitchCopies)
    ->ArgNames({"frames", "channels"})
    ->Args({256, 2})
    ->Args({256, 8})
    ->Args({256, 16})
    ->Args({256, 32})
    ->Args({1024, 32})
    ->UseManualTime();

}  // namespace
