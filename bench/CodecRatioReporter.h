// The display reporter of the codec benchmarks: the library's own display reporter, as the command line chose it
// (--benchmark_format, --benchmark_color, --benchmark_counters_tabular), with two additions:
// - x_portable on every codec run of a set other than the portable one: its rate over the portable member's
//   rate for the same entry (per repetition, or per aggregate: mean, median), where that run came before;
// - in console format, a closing summary per entry: memcpy of the same output bytes, then each set's time as a
//   multiple of memcpy's and, for the sets beside the portable one, of the portable rate. It does not depend on
//   the order of the runs (--benchmark_enable_random_interleaving): the median where runs were repeated.
// Runs are named "<codecPrefix>/<entry>/<set>" and "<memcpyPrefix>/<entry>", with items_per_second in the same
// unit for both.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class CodecRatioReporter : public benchmark::BenchmarkReporter {
 public:
  CodecRatioReporter(std::string codecPrefix, std::string memcpyPrefix, std::vector<std::string> setNames);

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  void annotate(Run& run);
  void record(const Run& run, const std::string& entry, const std::string& set);
  void printSummary(std::ostream& out) const;

  benchmark::BenchmarkReporter* mpDisplay;
  std::string mCodecPrefix;
  std::string mMemcpyPrefix;
  std::vector<std::string> mSetNames;
  std::map<std::string, double> mPortableRates;
  // entry -> set (memcpy under mMemcpyPrefix) -> items per second: the median of repeated runs, else the last.
  std::map<std::string, std::map<std::string, double>> mSummary;
};
