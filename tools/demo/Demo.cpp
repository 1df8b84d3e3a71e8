// tarvdemo: boots the simulated machine, loads tarvusb, plugs a simulated device of a family whose output comes
// back as its input, and streams through it as a client would: an ASIO host through tarvasi_x64 (the default), the
// system sound service through tarvwdm, or, with --midi, the system MIDI service through tarvmidi. It reports what
// came back, what was lost on the way and what the drivers and the device counted of it, and writes the audio
// recording as a WAV file.
#include <cstdio>
#include <optional>
#include <string>

#include "AsioLoopbackHost.h"
#include "DriverLogTally.h"
#include "DemoFamily.h"
#include "DemoMachine.h"
#include "DemoOptions.h"
#include "LoopbackDevice.h"
#include "MidiRoundTrip.h"
#include "WavFile.h"
#include "WdmLoopbackClient.h"
#include "machine/Clock.h"
#include "machine/HostPrecedence.h"
#include "machine/LogSink.h"

namespace {

using demo::Client;
using demo::DemoFamily;
using demo::Options;

// The audio stream's start before the first MIDI message.
constexpr std::int64_t kMidiLeadMs = 200;

const char* yesNo(bool value) {
  return value ? "yes" : "no";
}

// The separator is added only once text holds something, so 44100 and 48000 give "44100, 48000"
// and an empty list gives an empty string.
std::string joined(const std::vector<ULONG>& values) {
  std::string text;
  for (const ULONG value : values) {
    text += (text.empty() ? "" : ", ") + std::to_string(value);
  }
  return text;
}

// Each family takes two lines, the second with its description. The asio column is a fixed yes,
// and refusal likewise has no test that keeps a family from the ASIO host.
int listFamilies() {
  std::printf("%-10s %-22s %-44s %-5s %-5s %s\n", "family", "transport", "rates (Hz)", "asio", "wdm", "midi");
  for (const DemoFamily& family : demo::demoFamilies()) {
    std::printf("%-10s %-22s %-44s %-5s %-5s %s\n", std::string(family.key).c_str(),
                std::string(demo::transportName(family.transport)).c_str(), joined(demo::familyRates(family)).c_str(),
                "yes", yesNo(family.wdm), yesNo(family.midi));
    std::printf("           %s\n", std::string(family.what).c_str());
  }
  std::printf("every family reaches tarvusb; asio: tarvasi_x64, wdm: tarvwdm, midi: tarvmidi\n");
  return 0;
}

// Chooses the driver images the machine is built with: tarvusb in every case, the other two only
// for the road that needs them. tarvasi_x64 is not among them because runAsio and runMidi install
// it themselves once the machine is up.
demo::DriverImages driverImages(const Options& options) {
  demo::DriverImages images{TARVUSB_IMAGE, "", ""};
  if (options.midi) {
    images.tarvmidi = TARVMIDI_IMAGE;
  }
  if (options.client == Client::wdm) {
    images.tarvwdm = TARVWDM_IMAGE;
  }
  return images;
}

// Makes the tail that printVerdict sets directly behind a count: 480 and 960 become " at 480, 960"
// with the leading space, and an empty list adds nothing, so the line ends with the count.
std::string positions(const std::vector<std::int64_t>& at) {
  std::string text;
  for (const std::int64_t position : at) {
    text += text.empty() ? " at " : ", ";
    text += std::to_string(position);
  }
  return text;
}

// What came back of the signal played (recorded: how many frames the recording holds).
void printVerdict(const asiodemo::LoopbackVerdict& verdict, std::uint64_t recorded, const DemoFamily& family) {
  // The same value limits the check through checkedChannels, where 0 stands for all channels that
  // stream both ways; the note is therefore printed only when some were left out.
  if (family.returnedChannels != 0) {
    std::printf("channels 1 to %u checked; the driver mutes the input of the others (the digital input pair while no "
                "digital source is locked)\n",
                static_cast<unsigned>(family.returnedChannels));
  }
  std::printf("round trip measured: %lld frames (output frame to its return in the input)\n",
              static_cast<long long>(verdict.roundTrip));
  // The recording also holds the frames from before the first return, which are not counted as
  // verified, so the first number can stay below the second in a run that lost nothing.
  std::printf("frames verified bit-exact %llu of %llu recorded\n", static_cast<unsigned long long>(verdict.verified),
              static_cast<unsigned long long>(recorded));
  std::printf("  frames lost (silence in place of the signal): %llu%s\n",
              static_cast<unsigned long long>(verdict.lostFrames), positions(verdict.lostAt).c_str());
  std::printf("  silence inserted (timeline shifted): %llu%s\n",
              static_cast<unsigned long long>(verdict.insertedSilence), positions(verdict.insertedAt).c_str());
  std::printf("  frames wrong: %llu%s, jumps in the signal %llu\n", static_cast<unsigned long long>(verdict.mismatched),
              positions(verdict.mismatchedAt).c_str(), static_cast<unsigned long long>(verdict.jumps));
}

// What the drivers' log and the device model counted while the stream ran.
void printCounts(const asiodemo::DriverLogTally& driver, const demo::LoopbackRig::Counts& device) {
  std::printf("tarvusb log: %s\n", driver.describe().c_str());
  // Without a count from the device its numbers would say nothing about the stream, so only the
  // log's line is printed.
  if (!device.counted) {
    return;
  }
  std::printf(
      "device: IN packets no request took %llu (%llu frames, %llu runs), OUT slots without a packet %llu "
      "(%llu frames, %llu runs)\n",
      static_cast<unsigned long long>(device.in.missedPackets), static_cast<unsigned long long>(device.in.missedFrames),
      static_cast<unsigned long long>(device.in.missedRuns), static_cast<unsigned long long>(device.out.missedPackets),
      static_cast<unsigned long long>(device.out.missedFrames), static_cast<unsigned long long>(device.out.missedRuns));
}

bool writeRecording(const Options& options, std::uint32_t rate, std::uint32_t channels,
                    const std::vector<std::uint32_t>& recording) {
  // A recording without channels has no frames to write; the test comes first so that writeWav24
  // is not called for it.
  if (channels == 0 || !demo::writeWav24(options.wav, rate, channels, recording)) {
    std::fprintf(stderr, "tarvdemo: cannot write %s\n", options.wav.c_str());
    return false;
  }
  std::printf("recording written to %s\n", options.wav.c_str());
  return true;
}

// Streams through the ASIO host and turns its report into the exit status: 0 needs both a clean
// verdict and a written recording. The driver is registered first because the host finds it in the
// list of installed drivers.
int runAsio(const Options& options, demo::DemoMachine& machine) {
  if (!asiodemo::installAsioDriver(TARVASI_IMAGE)) {
    std::fprintf(stderr, "tarvdemo: tarvasi_x64 did not register\n");
    return 1;
  }
  asiodemo::HostOptions host;
  host.rate = options.rate;
  host.channels = options.channels;
  host.bufferFrames = options.buffer;
  // The conversion keeps fractions of a second down to whole milliseconds: 2.5 s become 2500 ms.
  host.ms = static_cast<std::int64_t>(options.seconds * 1000);
  // The signal has to fit the samples on the wire to come back bit-exact: families with 2-byte
  // samples get 16 bits, all others 24.
  host.signal = asiodemo::LoopbackSignal::forWireBits(options.family->sampleBytes == 2 ? 16 : 24, true);
  host.checkedChannels = options.family->returnedChannels;
  demo::LoopbackRig::Counts device;
  // The device's counts are cleared once the stream has settled and read just before the driver
  // stops, so neither the start nor the stop shows up in them. The callbacks run on the host's
  // thread and refer to locals of this function, which is sound because finish waits for that
  // thread.
  host.settled = [&machine] { machine.clearCounts(); };
  host.stopping = [&machine, &device] { device = machine.counts(); };
  host.progress = [](std::int64_t ms, std::uint64_t frames) {
    // The carriage return makes each report overwrite the one before, and without a newline the
    // text needs the flush to appear. The newline printed after finish closes the line.
    std::printf("\r  %6.2f s  %9llu frames recorded", ms / 1000.0, static_cast<unsigned long long>(frames));
    std::fflush(stdout);
  };
  asiodemo::AsioLoopbackHost runner(host);
  runner.start();
  const asiodemo::HostReport report = runner.finish();
  std::printf("\n");
  if (!report.failure.empty()) {
    std::fprintf(stderr, "tarvdemo: the ASIO host did not stream: %s\n", report.failure.c_str());
    return 1;
  }
  // The recording is interleaved, so frames are samples divided by inputs: 96000 samples from 2
  // inputs are 48000 frames. The test also avoids dividing by 0.
  const std::uint64_t recorded =
      report.inputs > 0 ? report.recording.size() / static_cast<std::size_t>(report.inputs) : 0;
  std::printf("rate %.0f Hz, %d inputs, %d outputs, buffer %d frames, %llu buffer switches\n", report.rate,
              report.inputs, report.outputs, report.bufferFrames, static_cast<unsigned long long>(report.switches));
  std::printf("latency reported by the driver: input %d + output %d = %d frames, output written %d frames ahead\n",
              report.inputLatency, report.outputLatency, report.inputLatency + report.outputLatency,
              report.outputOffset);
  // The host's report carries the verdict's fields one by one; they are gathered again so that
  // printVerdict and clean() serve both clients. A field that either of them comes to read must be
  // copied here and in AsioLoopbackHost::verify.
  asiodemo::LoopbackVerdict verdict;
  verdict.roundTrip = report.roundTrip;
  verdict.verified = report.verified;
  verdict.mismatched = report.mismatched;
  verdict.insertedSilence = report.insertedSilence;
  verdict.lostFrames = report.lostFrames;
  verdict.jumps = report.jumps;
  verdict.lostAt = report.lostAt;
  verdict.insertedAt = report.insertedAt;
  verdict.mismatchedAt = report.mismatchedAt;
  printVerdict(verdict, recorded, *options.family);
  std::printf("ASIO driver: underruns %d, sample position %lld for %llu host frames\n", report.underruns,
              static_cast<long long>(report.samplePosition), static_cast<unsigned long long>(report.hostFrames));
  // Only the log pieces between settling and stopping are tallied, the same span that the device's
  // counts cover.
  printCounts(asiodemo::DriverLogTally::fromMachineLog(report.logPiecesAtSettle, report.logPiecesAtStop), device);
  if (!writeRecording(options, static_cast<std::uint32_t>(report.rate), static_cast<std::uint32_t>(report.inputs),
                      report.recording)) {
    return 1;
  }
  return verdict.clean() ? 0 : 1;
}

// Streams through the system sound service instead of an ASIO host. That service reaches the
// device through tarvwdm, so the run ends at once when the driver is not up on the audio child.
int runWdm(const Options& options, demo::DemoMachine& machine) {
  if (!machine.childStarted("tarvwdm")) {
    std::fprintf(stderr, "tarvdemo: tarvwdm did not start on the device's audio child\n");
    return 1;
  }
  asiodemo::WdmOptions wdm;
  const std::vector<ULONG> rates = demo::familyRates(*options.family);
  // The requested rate wins, then the first one the family lists; 48000 serves a family that lists
  // none.
  wdm.rate = options.rate != 0 ? options.rate : rates.empty() ? 48000 : rates.front();
  wdm.ms = static_cast<std::int64_t>(options.seconds * 1000);
  wdm.signal = asiodemo::LoopbackSignal::forWireBits(options.family->sampleBytes == 2 ? 16 : 24, true);
  wdm.checkedChannels = options.family->returnedChannels;
  // The log position and the device's counts are taken before the client starts and read after it
  // has finished, so here, unlike in runAsio, the start and stop of the stream are counted too.
  const std::size_t logFrom = machine::LogSink::instance().pieces().size();
  machine.clearCounts();
  asiodemo::WdmLoopbackClient client(wdm);
  client.start();
  const asiodemo::WdmReport& report = client.finish();
  const demo::LoopbackRig::Counts device = machine.counts();
  const asiodemo::DriverLogTally driver =
      asiodemo::DriverLogTally::fromMachineLog(logFrom, machine::LogSink::instance().pieces().size());
  if (!report.failure.empty()) {
    std::fprintf(stderr, "tarvdemo: the sound service did not stream: %s\n", report.failure.c_str());
    return 1;
  }
  const std::uint64_t recorded = report.captureChannels != 0 ? report.recording.size() / report.captureChannels : 0;
  std::printf("rate %u Hz, %u render and %u capture channels of %u bits, cyclic buffer %u frames\n", report.rate,
              report.renderChannels, report.captureChannels, report.bitsPerSample, report.bufferFrames);
  std::printf("frames played %llu, capture frames dropped by the port %llu\n",
              static_cast<unsigned long long>(report.framesPlayed),
              static_cast<unsigned long long>(report.captureOverflowFrames));
  printVerdict(report.verdict, recorded, *options.family);
  printCounts(driver, device);
  if (!writeRecording(options, report.rate, report.captureChannels, report.recording)) {
    return 1;
  }
  // Frames dropped by the port fail the run on their own, even when the verdict on the recorded
  // ones is clean.
  return report.verdict.clean() && report.captureOverflowFrames == 0 ? 0 : 1;
}

// Runs two clients side by side, the ASIO host to keep the device streaming and the MIDI trip to
// do the measuring; the exit status rests on the trip alone.
int runMidi(const Options& options, const demo::DemoMachine& machine) {
  if (!machine.childStarted("tarvmidi")) {
    std::fprintf(stderr, "tarvdemo: tarvmidi did not start on the device's MIDI child\n");
    return 1;
  }
  // The device's ZV unit moves MIDI only while the device streams: an ASIO host streams beside the MIDI service.
  if (!asiodemo::installAsioDriver(TARVASI_IMAGE)) {
    std::fprintf(stderr, "tarvdemo: tarvasi_x64 did not register\n");
    return 1;
  }
  asiodemo::HostOptions host;
  // The lead is added to the streaming time because the trip waits that long before its first
  // message: 2 s of MIDI need 2200 ms of audio.
  host.ms = static_cast<std::int64_t>(options.seconds * 1000) + kMidiLeadMs;
  asiodemo::AsioLoopbackHost audio(host);
  audio.start();
  asiodemo::MidiRoundTrip trip(static_cast<std::int64_t>(options.seconds * 1000), kMidiLeadMs);
  trip.start();
  const asiodemo::MidiReport& report = trip.finish();
  // Waited for last, as this call blocks until the audio stream has ended, and the trip needs that
  // stream while it runs.
  audio.finish();
  if (!report.failure.empty()) {
    std::fprintf(stderr, "tarvdemo: the MIDI service did not stream: %s\n", report.failure.c_str());
    return 1;
  }
  std::printf("MIDI messages sent %llu, received bit-exact %llu, wrong %llu, lost %llu\n",
              static_cast<unsigned long long>(report.sent), static_cast<unsigned long long>(report.exact),
              static_cast<unsigned long long>(report.wrong), static_cast<unsigned long long>(report.lost));
  std::printf("round trip %.2f ms mean, %.2f to %.2f ms\n", report.meanMs, report.shortestMs, report.longestMs);
  // The test for 0 fails a run in which no message was sent, where 0 of 0 would otherwise count as
  // equal.
  return report.exact != 0 && report.exact == report.sent ? 0 : 1;
}

// The drivers' and the machine's log so far.
void writeLog(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  // A log that cannot be opened gives a message only; the run's exit status stays as it was.
  if (file == nullptr) {
    std::fprintf(stderr, "tarvdemo: cannot write %s\n", path.c_str());
    return;
  }
  const std::string text = machine::LogSink::instance().text();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  std::printf("log written to %s\n", path.c_str());
}

// Why the family cannot take the road the options ask for; empty when it can.
std::string refusal(const Options& options) {
  // The pointer is used without a test, so main must have filled in the default family before it
  // calls this.
  const DemoFamily& family = *options.family;
  const std::string key(family.key);
  // --midi settles the matter here, whatever client is chosen. Rate, channels and buffer are not
  // checked on this road, and runMidi hands none of them to its host.
  if (options.midi) {
    if (!family.midi) {
      return "the " + key + " family has no MIDI road in the demo; --list shows the families with midi";
    }
    return "";
  }
  if (options.client == Client::wdm && !family.wdm) {
    return "the " + key + " family does not reach tarvwdm; --list shows the families with wdm";
  }
  const std::vector<ULONG> rates = demo::familyRates(family);
  // Checked only when a rate was asked for and the family lists its rates; otherwise the driver
  // decides. A request for 44100 from a family that lists 48000 and 96000 ends here, with both
  // named in the message.
  if (options.rate != 0 && !rates.empty() && std::find(rates.begin(), rates.end(), options.rate) == rates.end()) {
    return "the " + key + " family does not stream at " + std::to_string(options.rate) + " Hz; it offers " +
           joined(rates) + " Hz";
  }
  // runWdm has no place to pass these two on, so they are refused rather than dropped in silence.
  if (options.client == Client::wdm && (options.channels != 0 || options.buffer != 0)) {
    return "--channels and --buffer are the ASIO host's; the sound service streams the format it negotiates";
  }
  return "";
}

}  // namespace

// The exit status is 2 for a command line that cannot be run, 1 for a run that failed or did not
// come back intact, and 0 for a good run, the help and the list.
int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!demo::parseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "tarvdemo: %s\n", error.c_str());
    demo::printUsage(argv[0], stderr);
    return 2;
  }
  if (options.help) {
    demo::printUsage(argv[0], stdout);
    return 0;
  }
  if (options.list) {
    return listFamilies();
  }
  // The default depends on the road, and it is set before refusal and the machine make use of the
  // pointer.
  if (options.family == nullptr) {
    options.family = demo::findFamily(options.midi ? "zvmidi" : "class2");
  }
  if (const std::string refused = refusal(options); !refused.empty()) {
    std::fprintf(stderr, "tarvdemo: %s\n", refused.c_str());
    return 2;
  }
  // Declared before the machine and so destroyed after it: the machine starts, runs and shuts down
  // under one clock mode. In real time it stays empty and the mode is left alone.
  std::optional<machine::ScopedClockMode> clock;
  if (options.virtualTime) {
    clock.emplace(machine::ClockMode::Virtual);
  }
  const char* road = options.midi ? "midi" : options.client == Client::wdm ? "wdm" : "asio";
  std::printf("tarvdemo: %s time, device %s, client %s, %.1f s\n", options.virtualTime ? "virtual" : "real",
              std::string(options.family->key).c_str(), road, options.seconds);
  // Precedence on the host matters only in real time, where a late host thread makes the simulated
  // machine late as well.
  if (!options.virtualTime) {
    std::printf("%s\n", machine::requestHostPrecedence(options.precedence).line.c_str());
  }
  demo::DemoMachine machine(*options.family, options.rate, driverImages(options));
  if (!machine.started()) {
    std::fprintf(stderr, "tarvdemo: the device did not start\n");
    return 1;
  }
  // midi is tested before the client, in the same order as in refusal and in the choice of road,
  // so the run matches what was checked and printed.
  const int status = options.midi                   ? runMidi(options, machine)
                     : options.client == Client::wdm ? runWdm(options, machine)
                                                     : runAsio(options, machine);
  // Written after failed runs too, where it is needed most. The machine still exists at this
  // point, so whatever is logged while it shuts down is not in the file.
  if (!options.log.empty()) {
    writeLog(options.log);
  }
  return status;
}
