// One period (256 frames of 32 channels) through AudioSM, and the mix of 4 client rings, each
// beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"
#include "vncore/SampleArray.h"

namespace {

constexpr std::uint32_t periodFrames = 256;
constexpr std::uint32_t channels = 32;
constexpr std::size_t periodSamples = std::size_t{periodFrames} * channels;
constexpr std::size_t periodBytes = periodSamples * sizeof(std::int32_t);
constexpr int clients = 4;

std::vector<std::int32_t> period() {
  std::vector<std::int32_t> samples(periodSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFF) - 0x800000;
  }
  return samples;
}

void BM_AudioSMWriteReadPeriod(benchmark::State& state) {
  auto block = std::make_unique<AudioSM>();
  AudioSMView view;
  view.init(block.get(), channels, 0, 48000, 0, AudioSMView::Positions::Private);
  const auto source = period();
  std::vector<std::int32_t> destination(periodSamples);
  std::uint32_t cursor = 0;
  volatile std::int32_t underruns = 0;
  for (auto _ : state) {
    view.writeFramesNoOffset(source.data(), nullptr, periodFrames, nullptr);
    view.readFrames(cursor, destination.data(), nullptr, periodFrames, copyingWith(copySamples), nullptr, &underruns);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * periodSamples));
}
BENCHMARK(BM_AudioSMWriteReadPeriod);

// The same bytes moved in and out with memcpy.
void BM_MemcpyWriteReadPeriod(benchmark::State& state) {
  const auto source = period();
  std::vector<std::int32_t> ring(periodSamples);
  std::vector<std::int32_t> destination(periodSamples);
  for (auto _ : state) {
    std::memcpy(ring.data(), source.data(), periodBytes);
    benchmark::ClobberMemory();
    std::memcpy(destination.data(), ring.data(), periodBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * periodSamples));
}
BENCHMARK(BM_MemcpyWriteReadPeriod);

// tarvusb's output mix: the first client ring read with copySamples, the others added, then the
// 24-bit mix clipped and shifted to host samples.
void BM_MixFourClients(benchmark::State& state) {
  std::unique_ptr<AudioSM> blocks[clients];
  AudioSMView views[clients];
  const auto source = period();
  for (int client = 0; client < clients; ++client) {
    blocks[client] = std::make_unique<AudioSM>();
    views[client].init(blocks[client].get(), channels, 0, 48000, 0);
    for (std::uint32_t written = 0; written < views[client].geometry().mRingFrames; written += periodFrames) {
      views[client].writeFramesNoOffset(source.data(), nullptr, periodFrames, nullptr);
    }
  }
  std::vector<std::int32_t> mix(periodSamples);
  std::uint32_t position = 0;
  volatile std::int32_t underruns = 0;
  for (auto _ : state) {
    for (int client = 0; client < clients; ++client) {
      std::uint32_t cursor = position;
      views[client].setWritePosition(position + periodFrames);
      views[client].readFrames(cursor, mix.data(), nullptr, periodFrames,
                               client == 0 ? copyingWith(copySamples) : mixingWith(addSamples), nullptr, &underruns);
    }
    clipShiftSamples24(mix.data(), static_cast<std::int32_t>(periodSamples));
    position += periodFrames;
    benchmark::DoNotOptimize(mix.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * periodSamples * clients));
}
BENCHMARK(BM_MixFourClients);

// The same bytes (4 client periods) copied with memcpy.
void BM_MemcpyFourClients(benchmark::State& state) {
  std::vector<std::int32_t> rings[clients];
  for (auto& ring : rings) {
    ring = period();
  }
  std::vector<std::int32_t> destination(periodSamples);
  for (auto _ : state) {
    for (const auto& ring : rings) {
      std::memcpy(destination.data(), ring.data(), periodBytes);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * periodSamples * clients));
}
BENCHMARK(BM_MemcpyFourClients);

}  // namespace
