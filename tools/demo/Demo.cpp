// tarvdemo: boots the simulated machine, loads tarvusb, plugs a simulated device whose output comes back as its
// input, installs tarvasi_x64, and runs an ASIO host in a process of its own that loads the driver through COM,
// plays a test signal and records the input; writes the recording as a WAV file and reports what came back.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AsioLoopbackHost.h"
#include "LoopbackDevice.h"
#include "WavFile.h"
#include "frame/DriverIdentity.h"
#include "hardware/FamilyModel.h"
#include "hardware/IsoStreams.h"
#include "machine/Clock.h"
#include "machine/Registry.h"
#include "nt/DeviceInstances.h"
#include "pnp/PnpManager.h"
#include "usb/HostController.h"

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
  const Family* family = &kFamilies[0];
  double seconds = 3;
  std::string wav = "tarvdemo.wav";
};

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--real-time] [--device class2] [--seconds S] [--wav FILE]\n"
               "  --real-time run the machine in real time (default: virtual time, which the simulation keeps up with)\n"
               "  --device    the simulated device's family (class2, audio class 2, the default)\n"
               "  --seconds   how long to stream, 0.1 to 600 (default 3)\n"
               "  --wav       where the recording goes (default tarvdemo.wav)\n",
               program);
  return 2;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--real-time") {
      options.virtualTime = false;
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
      char* end = nullptr;
      options.seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(options.seconds >= 0.1 && options.seconds <= 600)) {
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

// The machine with tarvusb installed and the device plugged; the device's interface path, empty when it did not
// start.
class DemoMachine {
 public:
  explicit DemoMachine(const Family& family)
      : mFamily(hardware::familyModel(family.family)), mStreams(hardware::IsoStreams::attach(mFamily)) {
    asiodemo::loopBackWithConverters(*mStreams, mFamily, family.sampleBytes);
    mManager.installDriver("tarvusb", TARVUSB_IMAGE);
    mManager.attachPort(mController.port(0));
    const hardware::FamilyIdentity& identity = hardware::familyIdentity(family.family);
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", identity.idVendor, identity.idProduct);
    mManager.bindHardwareId(machine::widen(id), "tarvusb");
    mController.port(0).plug(mFamily.device);
    mManager.waitForIdle();
  }
  ~DemoMachine() {
    mController.port(0).unplug();
    mManager.waitForIdle();
  }
  DemoMachine(const DemoMachine&) = delete;
  DemoMachine& operator=(const DemoMachine&) = delete;

  bool started() const { return nt::enabledDeviceInterfaces(kTarvikInterfaceClass).size() == 1; }

 private:
  usb::HostController mController{usb::HostController::Options{.ports = 1}};
  hardware::FamilyModel mFamily;
  std::shared_ptr<hardware::IsoStreams> mStreams;
  pnp::PnpManager mManager;
};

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
  asiodemo::HostReport report;
  {
    DemoMachine machine(*options.family);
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
    host.signal.sineOnFirst = true;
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
  std::printf("underruns %d\n", report.underruns);
  std::printf("frames verified bit-exact %llu of %llu recorded, %llu differ, %llu silent frames between\n",
              static_cast<unsigned long long>(report.verified), static_cast<unsigned long long>(recorded),
              static_cast<unsigned long long>(report.mismatched),
              static_cast<unsigned long long>(report.insertedSilence));
  std::printf("recording written to %s\n", options.wav.c_str());
  return report.verified != 0 && report.mismatched == 0 ? 0 : 1;
}
