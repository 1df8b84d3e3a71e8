/*
 * Passes benchmark results on to the library's display reporter, adding rate ratios on the way and
 * a summary table at the end. Each batch of runs is copied, annotated and displayed; annotating
 * also stores rates in two maps, one for the ratios of later runs and one for the table. A ratio
 * therefore needs the portable run to be reported first, while the table is printed only in
 * Finalize and works with any order. The list of set names must not be empty, and its first name
 * is taken as the portable set.
 */
#include "CodecRatioReporter.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace {

bool isSummarised(const benchmark::BenchmarkReporter::Run& run) {
  return run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration || run.aggregate_name == "median";
}

// Other aggregates, such as the standard deviation, are left out because their quotient would not
// compare speeds.
bool isRatioKind(const benchmark::BenchmarkReporter::Run& run) {
  return run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration || run.aggregate_name == "mean" ||
         run.aggregate_name == "median";
}

}  // namespace

// The codec prefix is stored with its slash, the memcpy prefix without, because the latter also
// serves as a key in the summary.
CodecRatioReporter::CodecRatioReporter(std::string codecPrefix, std::string memcpyPrefix,
                                       std::vector<std::string> setNames)
    : mpDisplay(benchmark::CreateDefaultDisplayReporter()),
      mCodecPrefix(std::move(codecPrefix) + "/"),
      mMemcpyPrefix(std::move(memcpyPrefix)),
      mSetNames(std::move(setNames)) {}

bool CodecRatioReporter::ReportContext(const Context& context) {
  // The streams are set on this reporter, so they must be handed on before the inner one prints.
  mpDisplay->SetOutputStream(&GetOutputStream());
  mpDisplay->SetErrorStream(&GetErrorStream());
  return mpDisplay->ReportContext(context);
}

void CodecRatioReporter::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> annotated = runs;
  for (Run& run : annotated) {
    annotate(run);
  }
  mpDisplay->ReportRuns(annotated);
}

void CodecRatioReporter::Finalize() {
  // The table is plain text and would break JSON or CSV output.
  if (dynamic_cast<benchmark::ConsoleReporter*>(mpDisplay) != nullptr) {
    printSummary(GetOutputStream());
  }
  mpDisplay->Finalize();
}

void CodecRatioReporter::annotate(Run& run) {
  const std::string& name = run.run_name.function_name;
  const auto rate = run.counters.find("items_per_second");
  if (rate == run.counters.end() || !isRatioKind(run)) {
    return;
  }
  if (name.rfind(mMemcpyPrefix + "/", 0) == 0) {
    record(run, name.substr(mMemcpyPrefix.size() + 1), mMemcpyPrefix);
    return;
  }
  const std::size_t setStart = name.rfind('/');
  // A name with no set part is skipped: in "DmaCodec/x" the last slash is at 8, below the prefix
  // length 9, and the subtraction below would wrap.
  if (name.rfind(mCodecPrefix, 0) != 0 || setStart < mCodecPrefix.size()) {
    return;
  }
  // "DmaCodec/entry03_encode/sse2" splits into entry "entry03_encode" and set "sse2".
  const std::string entry = name.substr(mCodecPrefix.size(), setStart - mCodecPrefix.size());
  const std::string set = name.substr(setStart + 1);
  record(run, entry, set);
  // The aggregate name is empty for a single run, so medians are compared with medians and runs
  // with the latest portable run.
  const std::string key = entry + "/" + run.aggregate_name;
  if (set == mSetNames.front()) {
    mPortableRates[key] = rate->second.value;
    return;
  }
  const auto portable = mPortableRates.find(key);
  if (portable != mPortableRates.end() && portable->second > 0) {
    run.counters["x_portable"] = benchmark::Counter(rate->second.value / portable->second);
  }
}

// Later values overwrite earlier ones, so a median reported after its repetitions replaces them.
void CodecRatioReporter::record(const Run& run, const std::string& entry, const std::string& set) {
  if (isSummarised(run)) {
    mSummary[entry][set] = run.counters.at("items_per_second").value;
  }
}

void CodecRatioReporter::printSummary(std::ostream& out) const {
  const std::string& portableName = mSetNames.front();
  out << "\nHost samples per second; in brackets each set's time over memcpy's for the same output bytes"
      << (mSetNames.size() > 1 ? ", and its rate as a multiple of portable's" : "") << ":\n";
  for (const auto& [entry, rates] : mSummary) {
    const auto memcpy = rates.find(mMemcpyPrefix);
    const auto portable = rates.find(portableName);
    // A missing rate becomes 0 and prints as 0.0 instead of dividing by zero.
    const double memcpyRate = memcpy != rates.end() ? memcpy->second : 0;
    const double portableRate = portable != rates.end() ? portable->second : 0;
    char line[160];
    std::snprintf(line, sizeof(line), "%-16s  memcpy %8.1fM/s", entry.c_str(), memcpyRate / 1e6);
    out << line;
    for (const std::string& name : mSetNames) {
      const auto set = rates.find(name);
      if (set == rates.end()) {
        continue;
      }
      // For equal work time is the inverse of rate: memcpy at 8000M/s and a set at 2000M/s print
      // 4.0x.
      std::snprintf(line, sizeof(line), "  %-8s %8.1fM/s [%5.1fx memcpy]", name.c_str(), set->second / 1e6,
                    set->second > 0 ? memcpyRate / set->second : 0.0);
      out << line;
      if (name != portableName) {
        std::snprintf(line, sizeof(line), " (x%.2f portable)", portableRate > 0 ? set->second / portableRate : 0.0);
        out << line;
      }
    }
    out << "\n";
  }
}
