// One period (256 frames of 32 channels) written into and read out of AudioSM, against memcpy of the
// same bytes in and out between page-aligned buffers (counter x_memcpy).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "BaselineRatio.h"
#include "PageBuffer.h"
#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"
#include "vncore/SampleArray.h"

namespace {

// With 32 channels one period is 256 * 32 = 8192 samples, or 32768 bytes.
constexpr std::uint32_t periodFrames = 256;
constexpr std::uint32_t channels = 32;
constexpr std::size_t periodSamples = std::size_t{periodFrames} * channels;
constexpr std::size_t periodBytes = periodSamples * sizeof(std::int32_t);

// Fills with a repeatable spread over the signed 24-bit range: the mask keeps 0 to 0xFFFFFF and
// the subtraction centres it. Index 0 gives -8388608, index 1 gives 0x3779B1 - 0x800000 =
// -4752975.
void fillPeriod(PageBuffer<std::int32_t>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int32_t>((i * 2654435761u) & 0xFFFFFF) - 0x800000;
  }
}

void BM_AudioSMWriteReadPeriod(benchmark::State& state) {
  PageBuffer<AudioSM> block(1);
  AudioSMView view;
  view.init(block.data(), channels, 0, 48000, 0, AudioSMView::Positions::Private);
  PageBuffer<std::int32_t> source(periodSamples);
  fillPeriod(source);
  PageBuffer<std::int32_t> destination(periodSamples);
  PageBuffer<std::int32_t> ring(periodSamples);
  // The cursor and the underrun count live outside the lambda, so their state carries over from
  // one iteration to the next.
  std::uint32_t cursor = 0;
  volatile std::int32_t underruns = 0;
  runAgainstBaseline(
      state, "memcpy",
      [&] {
        // The write comes first so that the read finds a fresh period in the ring.
        view.writeFramesNoOffset(source.data(), nullptr, periodFrames, nullptr);
        view.readFrames(cursor, destination.data(), nullptr, periodFrames, copyingWith(copySamples), nullptr,
                        &underruns);
        benchmark::DoNotOptimize(destination.data());
      },
      [&] {
        std::memcpy(ring.data(), source.data(), periodBytes);
        // Keeps the compiler from merging the two copies into one from source to destination.
        benchmark::ClobberMemory();
        std::memcpy(destination.data(), ring.data(), periodBytes);
        benchmark::DoNotOptimize(destination.data());
      });
  // Each sample counts once, though it is both written and read.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * periodSamples));
}
BENCHMARK(BM_AudioSMWriteReadPeriod)->UseManualTime();

}  // namespace
