#include "SoakRun.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <random>

#include "AsioHost.h"
#include "MachineTime.h"
#include "MidiSession.h"
#include "SoakFaults.h"
#include "SoakMachine.h"
#include "SoundSession.h"
#include "StreamHost.h"
#include "machine/LogSink.h"
#include "machine/SerialSchedule.h"
#include "machine/ThreadCensus.h"
#include "nt/DpcThread.h"
#include "nt/MappingFaults.h"
#include "nt/PoolAccounting.h"
#include "nt/SystemThreads.h"

namespace soak {
namespace {

constexpr std::uint32_t kTriggers[] = {64, 128, 256, 512};
constexpr std::int32_t kAsioBuffers[] = {64, 128, 256, 512};
constexpr std::size_t kAsioHosts = 2;
// The ASIO hosts' fields of the keyed signal follow the stream hosts' and the sound service's.
constexpr std::uint32_t kFirstAsioSource = 3;
constexpr ULONG kRates[] = {44100, 48000};
// Texts of the log that no run may show: what the driver says when it leaves something behind.
constexpr const char* kAlarms[] = {"ALERT", "was left", "I/O count still"};
constexpr LONGLONG kLogScanMs = 500;
// Machine time a change is given before the hosts must stream again.
constexpr LONGLONG kSettleMs = 1000;
constexpr int kSoundAttempts = 20;
// The files a stream host holds open on its device.
constexpr std::uint32_t kHostFiles = 2;
// Keyed notes each way at every log scan.
constexpr std::uint32_t kMidiPerScan = 8;

enum class Change { rate, buffer, hostCycle, deviceCycle, sleepResume, asioStopStart };
constexpr int kChangeKinds = 6;
// What a fault is given to recover; the streams must then go on as after a change.
constexpr LONGLONG kRecoveryMs = 3000;
constexpr const char* kChangeNames[] = {"sample rate",
                                        "buffer size",
                                        "host leaves and comes back",
                                        "device unplugged and plugged back",
                                        "sleep and resume",
                                        "ASIO host stops and starts"};

class Soak {
 public:
  Soak(const SoakOptions& options) : mOptions(options), mDraws(options.seed) {
    mReport.seed = options.seed;
    mReport.requestedMs = options.simulatedMs;
    mReport.serialSchedule = options.serialSchedule;
    mReport.faults = options.faults;
    for (std::size_t h = 0; h < kDevices; ++h) {
      mHosts[h] = std::make_unique<StreamHost>(static_cast<std::uint32_t>(h));
    }
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      mAsio[a] = std::make_unique<AsioHost>(kFirstAsioSource + static_cast<std::uint32_t>(a));
    }
  }

  SoakReport run() {
    const LONGLONG start = nowMs();
    for (std::size_t d = 0; d < kDevices; ++d) {
      if (!mMachine.plug(d)) {
        fail("device " + std::to_string(d) + " did not start");
      }
      mRates[d] = setChannels(d, std::nullopt);
      bringUp(d, kTriggers[2]);
    }
    if (!mMachine.asioInstalled()) {
      fail("tarvasi_x64 did not register");
    }
    mAsioFrames.fill(kAsioBuffers[2]);
    joinAsio();
    if (!mMachine.plug(kZvPort)) {
      fail("the ZV device did not start");
    }
    startMidi();
    startSound();
    mSystemThreadsAtStart = nt::detail::systemThreadsAlive();
    LONGLONG nextChange =
        mOptions.changes ? start + draw(mOptions.changeMinMs, mOptions.changeMaxMs) : start + mOptions.simulatedMs;
    LONGLONG nextScan = start + kLogScanMs;
    while (nowMs() - start < mOptions.simulatedMs && mReport.failures.size() < kFailuresKept) {
      sleepMs(std::min(nextChange, nextScan) - nowMs());
      if (nowMs() >= nextScan) {
        scanLog();
        mMidi.pump(kMidiPerScan);
        nextScan = nowMs() + kLogScanMs;
      }
      if (nowMs() >= nextChange && nowMs() - start < mOptions.simulatedMs) {
        expectStreamedSinceLastChange();
        // With faults, every other step on average commits one.
        const bool fault = mOptions.faults && draw(0, 1) == 0;
        const auto pick = static_cast<int>(draw(0, kChangeKinds - 1));
        const auto device = static_cast<std::size_t>(draw(0, kDevices - 1));
        if (fault) {
          commitFault(device);
        } else {
          change(static_cast<Change>(pick), device);
        }
        nextChange = nowMs() + draw(mOptions.changeMinMs, mOptions.changeMaxMs);
      }
    }
    // Every change ends with the hosts streaming again: the last one is given its settling time too.
    sleepMs(std::max<LONGLONG>(0, mLastChangeEnd + kSettleMs - nowMs()));
    expectStreamedSinceLastChange();
    finish();
    mReport.simulatedMs = nowMs() - start;
    return mReport;
  }

 private:
  static constexpr std::size_t kFailuresKept = 32;

  // A draw from lo to hi inclusive.
  LONGLONG draw(LONGLONG lo, LONGLONG hi) {
    return lo + static_cast<LONGLONG>(mDraws() % static_cast<std::uint64_t>(hi - lo + 1));
  }

  void fail(const std::string& text) {
    if (mReport.failures.size() < kFailuresKept) {
      mReport.failures.push_back("at " + std::to_string(nowMs()) + " ms: " + text);
    }
  }

  // GCC 12's -Wrestrict misreads "literal" + std::string at -O3: the text is appended piece by piece.
  void failAsio(std::size_t host, const char* what) {
    std::string text = "ASIO host ";
    text += std::to_string(host);
    text += ' ';
    text += what;
    fail(text);
  }

  void note(const std::string& text) {
    mReport.changes.push_back("at " + std::to_string(nowMs()) + " ms: " + text);
    if (mOptions.note) {
      mOptions.note(mReport.changes.back());
    }
  }

  // Opens the device's host and attaches it.
  void bringUp(std::size_t device, std::uint32_t trigger) {
    StreamHost& host = *mHosts[device];
    const std::u16string path = mMachine.interfacePath(device);
    if (path.empty()) {
      fail("device " + std::to_string(device) + " has no interface");
      return;
    }
    if (!host.open(path) || !host.attach(trigger)) {
      fail("host " + std::to_string(device) + " could not open and attach");
    }
    mTriggers[device] = trigger;
    mHeardAtChange[device] = host.counts().framesHeard;
  }

  void change(Change what, std::size_t device) {
    stopSound();
    StreamHost& host = *mHosts[device];
    std::string text = std::string(kChangeNames[static_cast<int>(what)]);
    switch (what) {
      case Change::rate: {
        const ULONG rate = mRates[device] == kRates[0] ? kRates[1] : kRates[0];
        note(text + " " + std::to_string(rate) + " on device " + std::to_string(device));
        leaveAsio();
        mRates[device] = setChannels(device, rate);
        joinAsio();
        break;
      }
      case Change::buffer: {
        const std::uint32_t trigger = kTriggers[draw(0, 3)];
        note(text + " " + std::to_string(trigger) + " for host " + std::to_string(device));
        host.detach();
        if (!host.attach(trigger)) {
          fail("host " + std::to_string(device) + " could not attach again");
        }
        mTriggers[device] = trigger;
        const std::int32_t frames = kAsioBuffers[draw(0, 3)];
        note("ASIO buffers of " + std::to_string(frames) + " frames for ASIO host " + std::to_string(device));
        if (!mAsio[device]->rebuffer(frames)) {
          failAsio(device, "could not create its buffers again");
        }
        mAsioFrames[device] = frames;
        break;
      }
      case Change::hostCycle: {
        const LONGLONG away = draw(100, 1000);
        note(text + " after " + std::to_string(away) + " ms, host " + std::to_string(device));
        host.detach();
        host.close();
        mAsio[device]->leave();
        sleepMs(away);
        bringUp(device, mTriggers[device]);
        joinAsio(device);
        break;
      }
      case Change::deviceCycle: {
        const LONGLONG away = draw(200, 1500);
        // The ZV device is picked too, as the device after the streaming ones; the ASIO hosts may stream to it.
        if (mZvDraws() % (kDevices + 1) == kDevices) {
          note(text + " after " + std::to_string(away) + " ms, the ZV device");
          stopMidi();
          leaveAsio();
          mMachine.unplug(kZvPort);
          sleepMs(away);
          if (!mMachine.plug(kZvPort)) {
            fail("the ZV device did not start again");
          }
          startMidi();
          joinAsio();
          break;
        }
        note(text + " after " + std::to_string(away) + " ms, device " + std::to_string(device));
        host.close();
        leaveAsio();
        mMachine.unplug(device);
        sleepMs(away);
        if (!mMachine.plug(device)) {
          fail("device " + std::to_string(device) + " did not start again");
          return;
        }
        bringUp(device, mTriggers[device]);
        joinAsio();
        break;
      }
      case Change::sleepResume: {
        note(text);
        for (auto& each : mHosts) {
          each->close();
        }
        leaveAsio();
        stopMidi();
        if (!mMachine.sleepAndWake()) {
          fail("a device did not come back after the sleep");
        }
        startMidi();
        for (std::size_t d = 0; d < kDevices; ++d) {
          bringUp(d, mTriggers[d]);
        }
        joinAsio();
        break;
      }
      case Change::asioStopStart: {
        note(text + ", ASIO host " + std::to_string(device));
        if (!mAsio[device]->stopAndStart()) {
          failAsio(device, "could not stop and start");
        }
        break;
      }
    }
    startSound();
    markHeard();
  }

  // A fault of the seeded plan: what the streams report while it lasts and they recover is let through (counted);
  // then every stream must hear itself again, as after a change.
  void commitFault(std::size_t device) {
    std::array<std::uint32_t, kAsioHosts> restartsBefore{};
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      restartsBefore[a] = mAsio[a]->counts().restarts;
    }
    note("fault: " + injectSoakFault(mMachine, device, static_cast<std::uint32_t>(draw(0, kSoakFaultKinds - 1))) +
         " on device " + std::to_string(device));
    sleepMs(kRecoveryMs);
    nt::failNextPoolAllocations(0);
    nt::failNextMappings(0);
    for (auto& host : mHosts) {
      mReport.faultsLetThrough += host->takeFaults().size();
    }
    mReport.faultsLetThrough += mSound.takeFaults().size();
    mReport.faultsLetThrough += mMidi.settle();
    // The ASIO hosts recover by themselves: tarvasi_x64 streams again, or asks them for a reset.
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      mReport.faultsLetThrough += mAsio[a]->takeFaults().size();
      if (mAsio[a]->counts().restarts != restartsBefore[a]) {
        std::string text = "ASIO host ";
        text += std::to_string(a);
        text += " restarted at the driver's request";
        note(text);
      }
    }
    markHeard();
  }

  // Where every stream's heard frames stand once a change or a fault is done.
  void markHeard() {
    for (std::size_t h = 0; h < kDevices; ++h) {
      mHeardAtChange[h] = mHosts[h]->counts().framesHeard;
    }
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      mAsioHeardAtChange[a] = mAsio[a]->counts().framesHeard;
    }
    mSoundHeardAtChange = mSound.counts().framesHeard;
    mLastChangeEnd = nowMs();
  }

  // The ASIO host (every one when none is named) creates the driver and streams with its buffer size.
  void joinAsio(std::optional<std::size_t> only = std::nullopt) {
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      if ((!only.has_value() || *only == a) && !mAsio[a]->join(mAsioFrames[a])) {
        failAsio(a, "could not create the driver and stream");
      }
    }
  }

  void leaveAsio() {
    for (auto& host : mAsio) {
      host->leave();
    }
  }

  ULONG setChannels(std::size_t device, std::optional<ULONG> rate) {
    const ULONG result = mMachine.setStreamFormat(device, rate, 24);
    if (result == 0) {
      fail("the stream format was refused on device " + std::to_string(device));
    }
    return result;
  }

  // The sound service's streams, opened anew once the change is done (a filter may take a moment to come back), on
  // the first streaming device that has its filters.
  void startSound() {
    for (int attempt = 0; attempt < kSoundAttempts; ++attempt) {
      PDEVICE_OBJECT adapter = mMachine.childAdapter(0, kTarvwdm);
      adapter = adapter != nullptr ? adapter : mMachine.childAdapter(1, kTarvwdm);
      if (adapter != nullptr && mSound.start(adapter)) {
        mSoundRunning = true;
        return;
      }
      sleepMs(100);
    }
    mSoundRunning = false;
    fail("the sound service could not open its streams");
  }

  // The MIDI session on the ZV device as it is now; its faults are the soak's.
  void startMidi() {
    mMidi.start(mMachine.interfacePath(kZvPort), mMachine.childAdapter(kZvPort, kTarvmidi));
    takeMidiFaults();
  }

  void stopMidi() {
    mMidi.stop();
    takeMidiFaults();
  }

  void takeMidiFaults() {
    for (const std::string& fault : mMidi.takeFaults()) {
      fail(fault);
    }
  }

  void stopSound() {
    mSound.stop();
    mSoundRunning = false;
    for (const std::string& fault : mSound.takeFaults()) {
      fail(fault);
    }
  }

  void expectStreamedSinceLastChange() {
    if (mSoundRunning && mSound.counts().framesHeard == mSoundHeardAtChange) {
      fail("the sound service did not hear itself since the last change");
    }
    for (std::size_t h = 0; h < kDevices; ++h) {
      const StreamHostCounts counts = mHosts[h]->counts();
      if (mHosts[h]->isAttached() && counts.framesHeard == mHeardAtChange[h]) {
        fail("host " + std::to_string(h) + " did not hear itself since the last change");
      }
      for (const std::string& fault : mHosts[h]->takeFaults()) {
        fail(fault);
      }
    }
    for (std::size_t a = 0; a < kAsioHosts; ++a) {
      if (mAsio[a]->isStreaming() && mAsio[a]->counts().framesHeard == mAsioHeardAtChange[a]) {
        failAsio(a, "did not hear itself since the last change");
      }
      for (const std::string& fault : mAsio[a]->takeFaults()) {
        fail(fault);
      }
    }
    takeMidiFaults();
  }

  void scanLog() {
    machine::LogSink& sink = machine::LogSink::instance();
    for (const char* alarm : kAlarms) {
      if (sink.contains(alarm)) {
        fail("the log says \"" + std::string(alarm) + "\":\n" + sink.text());
      }
    }
    sink.clear();
  }

  void finish() {
    // Everything streams again as at the start: so many system threads run as then.
    if (const ULONG threads = nt::detail::systemThreadsAlive(); threads != mSystemThreadsAtStart) {
      fail("the drivers run " + std::to_string(threads) + " system threads, " + std::to_string(mSystemThreadsAtStart) +
           " at the start");
    }
    stopMidi();
    const MidiCounts midi = mMidi.counts();
    mReport.midiSent = midi.sent;
    mReport.midiDelivered = midi.delivered;
    mReport.midiReturned = midi.returned;
    mReport.midiSessions = midi.sessions;
    stopSound();
    mReport.soundFramesChecked = mSound.counts().framesChecked;
    mReport.soundFramesHeard = mSound.counts().framesHeard;
    for (auto& asio : mAsio) {
      asio->quit();
      const StreamHostCounts counts = asio->counts();
      mReport.asioFramesChecked += counts.framesChecked;
      mReport.asioFramesHeard += counts.framesHeard;
      mReport.asioStretches += counts.stretches;
      mReport.asioResets += counts.restarts;
      for (const std::string& fault : asio->takeFaults()) {
        fail(fault);
      }
      if (asio->openHandles() != 0 || asio->lockedPages() != 0) {
        fail("an ASIO host process holds " + std::to_string(asio->openHandles()) + " handles and " +
             std::to_string(asio->lockedPages()) + " locked pages");
      }
    }
    for (std::size_t h = 0; h < kDevices; ++h) {
      StreamHost& host = *mHosts[h];
      const StreamHostCounts counts = host.counts();
      mReport.framesChecked += counts.framesChecked;
      mReport.framesHeard += counts.framesHeard;
      mReport.stretches += counts.stretches;
      mReport.restarts += counts.restarts;
      // The host is the device's last client: tarvusb counts its two files and nothing else.
      if (const std::optional<std::uint32_t> clients = host.countClients(); host.isOpen() && clients != kHostFiles) {
        fail("device " + std::to_string(h) + " counts " + (clients ? std::to_string(*clients) : "no") +
             " client files at the end");
      }
      host.quit();
      for (const std::string& fault : host.takeFaults()) {
        fail(fault);
      }
      if (host.openHandles() != 0) {
        fail("host " + std::to_string(h) + " process holds " + std::to_string(host.openHandles()) + " handles");
      }
      if (host.lockedPages() != 0) {
        fail("host " + std::to_string(h) + " has " + std::to_string(host.lockedPages()) + " pages still locked");
      }
    }
    scanLog();
  }

  const SoakOptions mOptions;
  std::mt19937_64 mDraws;
  SoakReport mReport;
  SoakMachine mMachine;
  std::array<std::unique_ptr<StreamHost>, kDevices> mHosts;
  std::array<std::unique_ptr<AsioHost>, kAsioHosts> mAsio;
  std::array<std::int32_t, kAsioHosts> mAsioFrames{};
  std::array<std::uint64_t, kAsioHosts> mAsioHeardAtChange{};
  std::array<std::uint32_t, kDevices> mTriggers{};
  std::array<ULONG, kDevices> mRates{};
  std::array<std::uint64_t, kDevices> mHeardAtChange{};
  LONGLONG mLastChangeEnd = 0;
  SoundSession mSound{2};
  MidiSession mMidi{mMachine.family(kZvPort)};
  // Whether a device cycle takes the ZV device: drawn apart, so that the other draws follow the seed as before.
  std::mt19937_64 mZvDraws{mOptions.seed + 1};
  bool mSoundRunning = false;
  std::uint64_t mSoundHeardAtChange = 0;
  ULONG mSystemThreadsAtStart = 0;
};

}  // namespace

SoakReport runSoak(const SoakOptions& options) {
  SoakReport report;
  {
    std::optional<machine::ScopedSerialSchedule> schedule;
    if (options.serialSchedule) {
      schedule.emplace(options.seed);
    }
    // The machine's one lasting service thread runs from the first DPC on: it is started before the count.
    nt::dpcThread();
    const std::size_t threadsBefore = machine::machineThreadCount();
    {
      Soak soak(options);
      report = soak.run();
    }
    // The hosts, the machine's services and the unloaded drivers leave no thread running.
    if (const std::size_t threads = machine::machineThreadCount(); threads != threadsBefore) {
      report.failures.push_back("after the run " + std::to_string(threads) + " machine threads run, " +
                                std::to_string(threadsBefore) + " before it");
    }
  }
  return report;
}

std::string replayLine(const SoakReport& report, const char* program) {
  const std::string minutes = std::to_string(static_cast<double>(report.requestedMs) / 60'000);
  return std::string(program) + " --seed " + std::to_string(report.seed) + " --minutes " + minutes +
         (report.faults ? " --faults" : "") + (report.serialSchedule ? "" : " --free") + " replays this run";
}

}  // namespace soak
