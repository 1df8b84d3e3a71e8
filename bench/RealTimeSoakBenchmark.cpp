// The real-time soak (tools/rtsoak) as a figure: 15 seconds of real time per ASIO buffer size at 48 kHz, a busy host
// thread at normal priority on every core, with real-time precedence (argument 1) and without (0). Counters:
// - dropouts_per_minute: loss runs in the recording, per minute streamed (over all buffer sizes);
// - unreported: 1 when some buffer size had dropouts that neither the drivers nor the device reported;
// - smallest_clean_buffer: the smallest buffer size that streamed without a dropout, 0 when none did.
// Longer runs: tarvrtsoak --minutes 10 (its figures are in RealTimeSoak.md).
#include <benchmark/benchmark.h>

#include "RealTimeSoak.h"

namespace {

constexpr double kMinutesPerBuffer = 0.25;

void BM_RealTimeSoak(benchmark::State& state) {
  rtsoak::SoakSettings settings;
  settings.minutes = kMinutesPerBuffer;
  settings.buffers = {64, 128, 256};
  settings.precedence = state.range(0) != 0;
  settings.tarvusbImage = TARVUSB_IMAGE;
  settings.tarvasiImage = TARVASI_IMAGE;
  double dropouts = 0;
  double minutes = 0;
  double unreported = 0;
  double smallest = 0;
  for (auto _ : state) {
    const rtsoak::SoakResult result = rtsoak::runSoak(settings, {});
    for (const rtsoak::BufferRun& run : result.runs) {
      if (!run.failure.empty()) {
        state.SkipWithError(run.failure.c_str());
        return;
      }
      dropouts += static_cast<double>(run.dropouts);
      minutes += settings.minutes;
      unreported = run.dropouts > 0 && !run.reported() ? 1 : unreported;
    }
    smallest = result.smallestCleanBuffer();
  }
  state.counters["dropouts_per_minute"] = minutes > 0 ? dropouts / minutes : 0;
  state.counters["unreported"] = unreported;
  state.counters["smallest_clean_buffer"] = smallest;
}
BENCHMARK(BM_RealTimeSoak)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
