// The soak configuration (two devices of two families in loopback, a stream host on each, the sound service on a
// tarvwdm filter, tarvusb, tarvwdm and tarvmidi loaded) streaming in virtual time without changes, with the
// machine's threads running freely and under the soak's serial schedule. Two ratios per run:
// - sim_per_wall: simulated seconds per wall second, the speed of the simulation;
// - cpu_per_period: process CPU time per streaming period of 256 frames over the period's length at 44.1 kHz,
//   the real-time cost of one period with every client attached (the simulated bus, devices and hosts included,
//   so an upper bound of the driver's own share).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>

#include "SoakRun.h"
#include "machine/Clock.h"

namespace {

constexpr LONGLONG kSimulatedMs = 5'000;
constexpr double kPeriodSeconds = 256.0 / 44100.0;

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SoakConfigurationStreaming(benchmark::State& state) {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  double simulatedSeconds = 0;
  std::size_t failures = 0;
  for (auto _ : state) {
    soak::SoakOptions options;
    options.seed = 1;
    options.simulatedMs = kSimulatedMs;
    options.changes = false;
    options.serialSchedule = state.range(0) != 0;
    machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
    const double cpuStart = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const soak::SoakReport report = soak::runSoak(options);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    wallSeconds += wall;
    cpuSeconds += processCpuSeconds() - cpuStart;
    simulatedSeconds += static_cast<double>(report.simulatedMs) / 1000;
    failures += report.failures.size();
    state.SetIterationTime(wall);
  }
  state.counters["sim_per_wall"] = wallSeconds > 0 ? simulatedSeconds / wallSeconds : 0;
  const double periods = simulatedSeconds / kPeriodSeconds;
  state.counters["cpu_per_period"] = periods > 0 ? cpuSeconds / periods / kPeriodSeconds : 0;
  state.counters["failures"] = static_cast<double>(failures);
}

// Argument 0: the machine threads run freely; 1: one at a time, drawn from the seed (the replayable soak).
BENCHMARK(BM_SoakConfigurationStreaming)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
