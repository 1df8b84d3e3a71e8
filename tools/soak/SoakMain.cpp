// tarvsoak: runs the soak for --minutes of machine time (60 by default) from --seed (from the wall clock when not
// given), one machine thread at a time drawn from the seed (--free: the threads run freely, faster, and the seed
// replays the changes only), with --faults committing faults of the seeded plan among the changes; prints each
// change and, at the end, what was checked. A failing run prints its
// failures and the command that replays it, and exits with 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SoakRun.h"
#include "machine/Clock.h"

namespace {

bool parse(int argc, char** argv, soak::SoakOptions& options, bool& quiet) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    char* end = nullptr;
    if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      options.seed = std::strtoull(argv[++i], &end, 10);
    } else if (std::strcmp(argv[i], "--minutes") == 0 && hasValue) {
      const double minutes = std::strtod(argv[++i], &end);
      if (!(minutes > 0 && minutes <= 100000)) {
        return false;
      }
      options.simulatedMs = static_cast<LONGLONG>(minutes * 60'000);
    } else if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
      continue;
    } else if (std::strcmp(argv[i], "--free") == 0) {
      options.serialSchedule = false;
      continue;
    } else if (std::strcmp(argv[i], "--faults") == 0) {
      options.faults = true;
      continue;
    } else {
      return false;
    }
    if (end == nullptr || *end != '\0') {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  soak::SoakOptions options;
  options.seed =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1'000'000'007;
  options.simulatedMs = 60 * 60'000;
  bool quiet = false;
  if (!parse(argc, argv, options, quiet)) {
    std::fprintf(stderr, "usage: tarvsoak [--seed N] [--minutes M] [--faults] [--free] [--quiet]\n");
    return 2;
  }
  if (!quiet) {
    options.note = [](const std::string& change) { std::printf("%s\n", change.c_str()); };
  }
  std::printf("tarvsoak: seed %llu, %lld simulated ms\n", static_cast<unsigned long long>(options.seed),
              static_cast<long long>(options.simulatedMs));
  const auto started = std::chrono::steady_clock::now();
  soak::SoakReport report;
  {
    machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
    report = soak::runSoak(options);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "%zu changes; hosts: %llu frames checked (%llu heard) in %u stretches, %u restarts; ASIO hosts: %llu frames "
      "checked (%llu heard) in %u stretches, %u resets; sound service: %llu frames checked (%llu heard); MIDI service: "
      "%llu notes sent in %u sessions, %llu delivered, %llu returned; %llu stream faults let through while committed "
      "faults lasted; %.1f s of wall time\n",
      report.changes.size(), static_cast<unsigned long long>(report.framesChecked),
      static_cast<unsigned long long>(report.framesHeard), report.stretches, report.restarts,
      static_cast<unsigned long long>(report.asioFramesChecked),
      static_cast<unsigned long long>(report.asioFramesHeard), report.asioStretches, report.asioResets,
      static_cast<unsigned long long>(report.soundFramesChecked),
      static_cast<unsigned long long>(report.soundFramesHeard), static_cast<unsigned long long>(report.midiSent),
      report.midiSessions, static_cast<unsigned long long>(report.midiDelivered),
      static_cast<unsigned long long>(report.midiReturned), static_cast<unsigned long long>(report.faultsLetThrough),
      wall);
  if (!report.passed()) {
    for (const std::string& failure : report.failures) {
      std::printf("FAILED %s\n", failure.c_str());
    }
    std::printf("%s\n", soak::replayLine(report, "tarvsoak").c_str());
    return 1;
  }
  std::printf("passed, seed %llu\n", static_cast<unsigned long long>(report.seed));
  return 0;
}
