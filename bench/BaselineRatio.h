// A benchmark and its baseline timed in turn inside every iteration, so that both see the same machine
// load: the benchmark's time is the measured code's, and the counter x_<baseline> is its total time over
// the baseline's. Register the benchmark with UseManualTime().
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

template <class Measured, class Baseline>
void runAgainstBaseline(benchmark::State& state, const std::string& baselineName, Measured measured,
                        Baseline baseline) {
  using Clock = std::chrono::steady_clock;
  double measuredSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    measured();
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    baseline();
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    const double seconds = std::chrono::duration<double>(middle - start).count();
    measuredSeconds += seconds;
    baselineSeconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(seconds);
  }
  state.counters["x_" + baselineName] = baselineSeconds > 0 ? measuredSeconds / baselineSeconds : 0;
}
