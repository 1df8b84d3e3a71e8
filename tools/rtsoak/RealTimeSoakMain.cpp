// tarvrtsoak: streams the demo's loopback device through tarvusb and tarvasi_x64 in real time for --minutes per ASIO
// buffer size of --buffers (at --rate), with a busy host thread at normal priority on every core (--load N threads),
// with real-time precedence unless --no-precedence (--log: the drivers' log on standard error); prints the dropouts per
// minute of each buffer size, what the drivers and the device reported of them, and the smallest buffer that streamed
// clean.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RealTimeSoak.h"
#include "machine/LogSink.h"

namespace {

// Replaces the list with the comma-separated sizes in text, keeping their order and duplicates.
// "64,128" gives two entries and a trailing comma is accepted, while an empty text or an empty
// entry between commas fails. On failure the list keeps the entries parsed so far, so the caller
// must not use it.
bool parseBuffers(const char* text, std::vector<std::int32_t>& buffers) {
  buffers.clear();
  const char* at = text;
  while (*at != '\0') {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    // strtol leaves end at the start when it finds no digits. Overflow yields the largest or
    // smallest long, which the range test rejects.
    if (end == at || value < 16 || value > 8192 || (*end != ',' && *end != '\0')) {
      return false;
    }
    buffers.push_back(static_cast<std::int32_t>(value));
    at = *end == ',' ? end + 1 : end;
  }
  return !buffers.empty();
}

// Applies the options from left to right, so a repeated option takes its last value. An option
// that lacks its value matches no branch and ends in the final else, as an unknown one does.
bool parse(int argc, char** argv, rtsoak::SoakSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    char* end = nullptr;
    if (std::strcmp(argv[i], "--minutes") == 0 && hasValue) {
      settings.minutes = std::strtod(argv[++i], &end);
      // Written as a negated range so that NaN, for which every comparison is false, is rejected
      // too. The lower bound also guarantees countByMinute at least one slot.
      if (*end != '\0' || !(settings.minutes >= 0.05 && settings.minutes <= 600)) {
        return false;
      }
    } else if (std::strcmp(argv[i], "--rate") == 0 && hasValue) {
      settings.rate = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(settings.rate >= 8000 && settings.rate <= 192000)) {
        return false;
      }
    } else if (std::strcmp(argv[i], "--buffers") == 0 && hasValue) {
      if (!parseBuffers(argv[++i], settings.buffers)) {
        return false;
      }
    } else if (std::strcmp(argv[i], "--load") == 0 && hasValue) {
      const long threads = std::strtol(argv[++i], &end, 10);
      // Zero is refused because in the settings it stands for one thread per core, which is what
      // leaving the option out gives.
      if (*end != '\0' || threads < 1 || threads > 1024) {
        return false;
      }
      settings.loadThreads = static_cast<unsigned>(threads);
    } else if (std::strcmp(argv[i], "--no-precedence") == 0) {
      settings.precedence = false;
    } else if (std::strcmp(argv[i], "--log") == 0) {
      // Takes effect at once on the shared sink rather than through the settings, so it stays on
      // even if a later argument is rejected.
      machine::LogSink::instance().setEcho(true);
    } else {
      return false;
    }
  }
  return true;
}

// A failed run prints only its reason, because its counters describe no complete stream.
void printRun(const rtsoak::BufferRun& run) {
  if (!run.failure.empty()) {
    std::printf("buffer %d: did not stream: %s\n", run.buffer, run.failure.c_str());
    return;
  }
  std::string perMinute;
  for (const std::uint64_t count : run.dropoutsPerMinute) {
    if (!perMinute.empty()) {
      perMinute += ' ';
    }
    perMinute += std::to_string(count);
  }
  // The casts match %llu exactly, since std::uint64_t may be unsigned long on some platforms.
  std::printf("buffer %d: %llu dropouts; per minute: %s\n", run.buffer, static_cast<unsigned long long>(run.dropouts),
              perMinute.c_str());
  std::printf("  frames lost %llu, silence inserted %llu, frames wrong %llu\n",
              static_cast<unsigned long long>(run.lostFrames), static_cast<unsigned long long>(run.insertedFrames),
              static_cast<unsigned long long>(run.wrongFrames));
  std::printf("  ASIO driver: underruns %d, sample position %lld for %llu host frames\n", run.underruns,
              static_cast<long long>(run.samplePosition), static_cast<unsigned long long>(run.hostFrames));
  std::printf("  tarvusb log: %s\n", run.driver.describe().c_str());
  std::printf("  device: IN packets no request took %llu (%llu runs), OUT slots without a packet %llu (%llu runs)\n",
              static_cast<unsigned long long>(run.device.in.missedPackets),
              static_cast<unsigned long long>(run.device.in.missedRuns),
              static_cast<unsigned long long>(run.device.out.missedPackets),
              static_cast<unsigned long long>(run.device.out.missedRuns));
  // Uses the same condition that makes main return 1, so the printed line explains the exit code.
  if (run.dropouts > 0 && !run.reported()) {
    std::printf("  SILENT: none of the dropouts was reported by the drivers or the device\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  rtsoak::SoakSettings settings;
  // The image paths come from build-time macros; no option changes them.
  settings.tarvusbImage = TARVUSB_IMAGE;
  settings.tarvasiImage = TARVASI_IMAGE;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr,
                 "usage: %s [--minutes M] [--rate R] [--buffers N,N,...] [--load THREADS] [--no-precedence] [--log]\n"
                 "  --minutes        real time streamed per buffer size, 0.05 to 600 (default 1)\n"
                 "  --rate           the sample rate (default 48000)\n"
                 "  --buffers        ASIO buffer sizes in frames, each streamed in turn (default 64)\n"
                 "  --load           busy host threads at normal priority (default: one per core)\n"
                 "  --no-precedence  leave every machine thread at normal host scheduling\n"
                 "  --log            copy the machine's log (the drivers' debug output) to standard error\n",
                 argv[0]);
    return 2;
  }
  const rtsoak::SoakResult result = rtsoak::runSoak(settings, [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed per line so that progress shows during a long run even when standard output is a
    // pipe or file.
    std::fflush(stdout);
  });
  // Printed after the runs because the thread count and the precedence line are known only from
  // the result.
  std::printf("tarvrtsoak: %.2f min per buffer at %.0f Hz, load %u busy threads\n%s\n", settings.minutes, settings.rate,
              result.loadThreads, result.precedence.c_str());
  bool silent = false;
  bool failed = false;
  for (const rtsoak::BufferRun& run : result.runs) {
    printRun(run);
    silent = silent || (run.dropouts > 0 && !run.reported());
    failed = failed || !run.failure.empty();
  }
  const std::int32_t smallest = result.smallestCleanBuffer();
  if (smallest != 0) {
    std::printf("smallest buffer that streamed clean: %d frames\n", smallest);
  } else {
    std::printf("no buffer streamed clean\n");
  }
  // Dropouts alone do not fail the soak: three dropouts with one underrun reported return 0, while
  // three that nothing reported return 1. A run that did not stream also returns 1, and bad
  // arguments have already returned 2.
  return failed || silent ? 1 : 0;
}
