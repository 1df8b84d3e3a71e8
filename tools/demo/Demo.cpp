// tarvdemo: boots the simulated machine, loads tarvusb, plugs a simulated device whose output comes back as its
// input, installs tarvasi_x64, and runs an ASIO host in a process of its own that loads the driver through COM,
// plays a test signal and records the input; writes the recording as a WAV file and reports what came back, what
// was lost on the way and what the drivers and the device counted of it.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "AsioLoopbackHost.h"
#include "DriverLogTally.h"
#include "LoopbackDevice.h"
#include "LoopbackMachine.h"
#include "WavFile.h"
#include "machine/Clock.h"
#include "machine/HostPrecedence.h"

namespace {

struct Family {
  const char* key;
  hardware::FamilyKey family;
  ULONG sampleBytes;  // of the wire format the driver chooses for 2 channels of 24 bits
};
constexpr Family kFamilies[] = {
    {"class2", hardware::FamilyKey::classCompliant2, 4},
};

struct Options {
  bool virtualTime = true;
  bool precedence = true;
  const Family* family = &kFamilies[0];
  double seconds = 3;
  long buffer = 0;
  std::string wav = "tarvdemo.wav";
};

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--real-time [--no-precedence]] [--device class2] [--seconds S] [--buffer N] [--wav FILE]\n"
               "  --real-time      run the machine against the host's clock. Default: virtual time, in which the\n"
               "                   clock waits for the simulation, so the stream never falls behind and every run\n"
               "                   gives the same result. In real time the stream must keep up with the wall clock:\n"
               "                   a busy host can make packets miss their bus frames, and the report shows each loss\n"
               "  --no-precedence  in real time, leave every machine thread at normal host scheduling (default: the\n"
               "                   clock, USB completions, DPCs, the real-time thread and the ASIO audio thread run\n"
               "                   with SCHED_FIFO when the host allows it)\n"
               "  --device         the simulated device's family (class2, audio class 2, the default)\n"
               "  --seconds        how long to stream, 0.1 to 600 (default 3)\n"
               "  --buffer         the ASIO buffer size in frames, 16 to 8192 (default: the driver's preferred)\n"
               "  --wav            where the recording goes (default tarvdemo.wav)\n",
               program);
  return 2;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    char* end = nullptr;
    if (argument == "--real-time") {
      options.virtualTime = false;
    } else if (argument == "--no-precedence") {
      options.precedence = false;
    } else if (argument == "--device" && hasValue) {
      const std::string_view key = argv[++i];
      options.family = nullptr;
      for (const Family& family : kFamilies) {
        options.family = key == family.key ? &family : options.family;
      }
      if (options.family == nullptr) {
        return false;
      }
    } else if (argument == "--seconds" && hasValue) {
      options.seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(options.seconds >= 0.1 && options.seconds <= 600)) {
        return false;
      }
    } else if (argument == "--buffer" && hasValue) {
      options.buffer = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || options.buffer < 16 || options.buffer > 8192) {
        return false;
      }
    } else if (argument == "--wav" && hasValue) {
      options.wav = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

std::string positions(const std::vector<std::int64_t>& at) {
  std::string text;
  for (const std::int64_t position : at) {
    text += text.empty() ? " at " : ", ";
    text += std::to_string(position);
  }
  return text;
}

void printReport(const asiodemo::HostReport& report, const asiodemo::LoopbackMachine::Counts& device,
                 const asiodemo::DriverLogTally& driver) {
  const std::uint64_t recorded = report.recording.size() / static_cast<std::size_t>(report.inputs);
  std::printf("rate %.0f Hz, %d inputs, %d outputs, buffer %d frames, %llu buffer switches\n", report.rate,
              report.inputs, report.outputs, report.bufferFrames, static_cast<unsigned long long>(report.switches));
  std::printf("latency reported by the driver: input %d + output %d = %d frames, output written %d frames ahead\n",
              report.inputLatency, report.outputLatency, report.inputLatency + report.outputLatency,
              report.outputOffset);
  std::printf("round trip measured: %lld frames (output frame to its return in the host's input)\n",
              static_cast<long long>(report.roundTrip));
  const auto rate = static_cast<ULONG>(report.rate);
  std::printf("device loopback: %lu frames (%lu bus frames: %lu, converters: %lu)\n",
              static_cast<unsigned long>(asiodemo::deviceLoopbackFrames(rate)),
              static_cast<unsigned long>(asiodemo::kLoopbackBusFrames),
              static_cast<unsigned long>(asiodemo::kLoopbackBusFrames * rate / 1000),
              static_cast<unsigned long>(asiodemo::converterDelayFrames(rate)));
  std::printf("frames verified bit-exact %llu of %llu recorded\n", static_cast<unsigned long long>(report.verified),
              static_cast<unsigned long long>(recorded));
  std::printf("  frames lost (silence in place of the signal): %llu%s\n",
              static_cast<unsigned long long>(report.lostFrames), positions(report.lostAt).c_str());
  std::printf("  silence inserted (timeline shifted): %llu%s\n",
              static_cast<unsigned long long>(report.insertedSilence), positions(report.insertedAt).c_str());
  std::printf("  frames wrong: %llu%s, jumps in the signal %llu\n", static_cast<unsigned long long>(report.mismatched),
              positions(report.mismatchedAt).c_str(), static_cast<unsigned long long>(report.jumps));
  std::printf("ASIO driver: underruns %d, sample position %lld for %llu host frames\n", report.underruns,
              static_cast<long long>(report.samplePosition), static_cast<unsigned long long>(report.hostFrames));
  std::printf("tarvusb log: %s\n", driver.describe().c_str());
  std::printf(
      "device: IN packets no request took %llu (%llu frames, %llu runs), OUT slots without a packet %llu "
      "(%llu frames, %llu runs)\n",
      static_cast<unsigned long long>(device.in.missedPackets), static_cast<unsigned long long>(device.in.missedFrames),
      static_cast<unsigned long long>(device.in.missedRuns), static_cast<unsigned long long>(device.out.missedPackets),
      static_cast<unsigned long long>(device.out.missedFrames), static_cast<unsigned long long>(device.out.missedRuns));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    return usage(argv[0]);
  }
  std::optional<machine::ScopedClockMode> clock;
  if (options.virtualTime) {
    clock.emplace(machine::ClockMode::Virtual);
  }
  std::printf("tarvdemo: %s time, device %s, %.1f s\n", options.virtualTime ? "virtual" : "real", options.family->key,
              options.seconds);
  if (!options.virtualTime) {
    std::printf("%s\n", machine::requestHostPrecedence(options.precedence).line.c_str());
  }
  asiodemo::HostReport report;
  asiodemo::LoopbackMachine::Counts device;
  {
    asiodemo::LoopbackMachine machine(options.family->family, options.family->sampleBytes, TARVUSB_IMAGE);
    if (!machine.started()) {
      std::fprintf(stderr, "tarvdemo: the device did not start\n");
      return 1;
    }
    if (!asiodemo::installAsioDriver(TARVASI_IMAGE)) {
      std::fprintf(stderr, "tarvdemo: tarvasi_x64 did not register\n");
      return 1;
    }
    asiodemo::HostOptions host;
    host.ms = static_cast<std::int64_t>(options.seconds * 1000);
    host.bufferFrames = static_cast<std::int32_t>(options.buffer);
    host.signal.sineOnFirst = true;
    host.settled = [&machine] { machine.clearCounts(); };
    host.stopping = [&machine, &device] { device = machine.counts(); };
    host.progress = [](std::int64_t ms, std::uint64_t frames) {
      std::printf("\r  %6.2f s  %9llu frames recorded", ms / 1000.0, static_cast<unsigned long long>(frames));
      std::fflush(stdout);
    };
    asiodemo::AsioLoopbackHost runner(host);
    runner.start();
    report = runner.finish();
    std::printf("\n");
  }
  if (!report.failure.empty()) {
    std::fprintf(stderr, "tarvdemo: the ASIO host did not stream: %s\n", report.failure.c_str());
    return 1;
  }
  if (!demo::writeWav24(options.wav, static_cast<std::uint32_t>(report.rate), static_cast<std::uint32_t>(report.inputs),
                        report.recording)) {
    std::fprintf(stderr, "tarvdemo: cannot write %s\n", options.wav.c_str());
    return 1;
  }
  printReport(report, device,
              asiodemo::DriverLogTally::fromMachineLog(report.logPiecesAtSettle, report.logPiecesAtStop));
  std::printf("recording written to %s\n", options.wav.c_str());
  const bool clean = report.lostFrames == 0 && report.insertedSilence == 0 && report.mismatched == 0;
  return report.verified != 0 && clean ? 0 : 1;
}
