/*
 * Runs one streaming session per host object, with the work split over three threads. The client
 * process's thread prepares and starts the driver, waits out the streaming time and stops it; the
 * driver's audio thread records and plays in bufferSwitch; the thread that calls finish checks the
 * recording. The report and the buffer lists carry no lock: prepare fills what bufferSwitch needs
 * before the driver starts, and verify reads the recording only after the process has gone. The
 * switch counter is read while streaming and is atomic for that reason.
 */
#include "AsioLoopbackHost.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "AsioDriverAccess.h"
#include "LoopbackCheck.h"
#include "RegServer.h"
#include "com/ComApi.h"
#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "win32/Handles.h"
#include "win32/MachineFiles.h"
#include "win32/Processes.h"
#include "win32/Synchronization.h"

namespace asiodemo {
namespace {

constexpr char kDriverPath[] = "C:\\Program Files\\Tarvik\\tarvasi_x64.dll";
constexpr std::int64_t kProgressMs = 250;
constexpr std::uint64_t kSettlingSwitches = 2;

std::int32_t takeUnderruns(IASIO& driver) {
  return privateCommand(driver, kTakeUnderruns, 0, 0);
}

machine::Ticks elapsedMs(machine::Ticks since) {
  return (machine::Clock::now() - since) / machine::kTicksPerMillisecond;
}

// The common rates the driver can stream at, comma-separated.
std::string offeredRates(IASIO& driver) {
  std::string rates;
  for (const double rate : {32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    if (driver.canSampleRate(rate) == ASE_OK) {
      rates += (rates.empty() ? "" : ", ") + std::to_string(static_cast<long>(rate));
    }
  }
  return rates.empty() ? "no common rate" : rates + " Hz";
}

// As getBufferSize describes them: step -1 doubles from low to high, 0 offers the preferred size only.
bool bufferSizeOffered(std::int32_t frames, std::int32_t low, std::int32_t high, std::int32_t step) {
  if (frames < low || frames > high) {
    return false;
  }
  if (step == -1) {
    // A power of 2 has a single bit set, so clearing its lowest bit leaves 0: 256 & 255 is 0 and
    // passes, while 384 & 383 is 256 and is refused.
    return (frames & (frames - 1)) == 0;
  }
  // Steps count from low, not from 0: with low 64 and step 16, 96 passes (32 % 16 is 0) and 100
  // does not (36 % 16 is 4). The test for 0 comes first and keeps the remainder from dividing by
  // it.
  return step == 0 ? frames == low : (frames - low) % step == 0;
}

std::string offeredBufferSizes(std::int32_t low, std::int32_t high, std::int32_t preferred, std::int32_t step) {
  std::string sizes = std::to_string(low) + " to " + std::to_string(high) + " frames";
  sizes += step == -1 ? " in powers of 2" : step > 0 ? " in steps of " + std::to_string(step) : "";
  return sizes + " (preferred " + std::to_string(preferred) + ")";
}

}  // namespace

AsioLoopbackHost::AsioLoopbackHost(HostOptions options) : mOptions(std::move(options)) {}

// The thread's body and the callback table both hold a pointer to this object, so it must not go
// before the process has ended.
AsioLoopbackHost::~AsioLoopbackHost() {
  finish();
}

bool AsioLoopbackHost::start() {
  if (!mClient.start([this] { run(); })) {
    mReport.failure = "the host's process did not start";
    return false;
  }
  return true;
}

const HostReport& AsioLoopbackHost::finish() {
  // True only the first time after a start, so a second call, such as the destructor's, returns
  // the same report without checking the recording again.
  if (mClient.finish()) {
    verify();
  }
  return mReport;
}

void AsioLoopbackHost::run() {
  if (CoInitialize(nullptr) != S_OK) {
    mReport.failure = "COM did not initialise";
    return;
  }
  IASIO* driver = createInstalledDriver(kTarvikDriverName);
  if (driver == nullptr) {
    mReport.failure = "the driver is not installed or was not created";
  } else {
    // The target is set before the driver is prepared, because the driver may call back from
    // createBuffers on, and is removed only after Release, when no callback can come any more.
    setProcessCallbackTarget(this);
    stream(*driver);
    driver->Release();
    setProcessCallbackTarget(nullptr);
  }
  CoUninitialize();
}

bool AsioLoopbackHost::prepare(IASIO& driver) {
  if (driver.init(nullptr) != ASIOTrue) {
    mReport.failure = "init failed";
    return false;
  }
  // A rate of 0 skips the call, and getSampleRate below then reports whatever the driver is set
  // to; the rest of the run uses that reported rate.
  if (mOptions.rate != 0 && driver.setSampleRate(mOptions.rate) != ASE_OK) {
    mReport.failure = "the rate " + std::to_string(static_cast<long>(mOptions.rate)) +
                      " Hz was refused; the driver offers " + offeredRates(driver);
    return false;
  }
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t preferred = 0;
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int32_t step = 0;
  if (driver.getChannels(&inputs, &outputs) != ASE_OK ||
      driver.getBufferSize(&low, &high, &preferred, &step) != ASE_OK || driver.getSampleRate(&mReport.rate) != ASE_OK) {
    mReport.failure = "the driver did not describe its streams";
    return false;
  }
  if (mOptions.channels != 0) {
    if (mOptions.channels < 0 || inputs < mOptions.channels || outputs < mOptions.channels) {
      mReport.failure = "the driver offers 1 to " + std::to_string(std::min(inputs, outputs)) + " channels (" +
                        std::to_string(inputs) + " inputs, " + std::to_string(outputs) + " outputs)";
      return false;
    }
    // Both directions take the same count, so the first channels of each side pair up in the
    // check.
    inputs = outputs = mOptions.channels;
  }
  const std::int32_t frames = mOptions.bufferFrames != 0 ? mOptions.bufferFrames : preferred;
  if (!bufferSizeOffered(frames, low, high, step)) {
    mReport.failure = "a buffer of " + std::to_string(frames) + " frames is not offered; the driver offers " +
                      offeredBufferSizes(low, high, preferred, step);
    return false;
  }
  std::vector<ASIOBufferInfo> infos;
  for (std::int32_t i = 0; i < inputs + outputs; ++i) {
    // Inputs come first and each direction numbers its channels from 0: with 2 inputs and 2
    // outputs, i = 3 is output channel 1.
    infos.push_back({i < inputs ? ASIOTrue : ASIOFalse, i < inputs ? i : i - inputs, {nullptr, nullptr}});
  }
  if (driver.createBuffers(infos.data(), static_cast<std::int32_t>(infos.size()), frames, processCallbacks()) !=
      ASE_OK) {
    mReport.failure = "createBuffers failed";
    return false;
  }
  for (const ASIOBufferInfo& info : infos) {
    for (int half = 0; half < 2; ++half) {
      // The lists are indexed by half, then by channel in the order of infos, which is how
      // bufferSwitch interleaves the recording and picks each output's signal.
      auto* buffer = static_cast<std::int32_t*>(info.buffers[half]);
      (info.isInput != ASIOFalse ? mInputBuffers : mOutputBuffers)[half].push_back(buffer);
      if (buffer == nullptr) {
        mReport.failure = "a channel has no buffer";
      }
    }
  }
  mReport.inputs = inputs;
  mReport.outputs = outputs;
  mReport.bufferFrames = frames;
  mReport.outputOffset = privateCommand(driver, kReadOutputOffset, 0, -1);
  driver.getLatencies(&mReport.inputLatency, &mReport.outputLatency);
  // Room for the whole run plus one buffer, so that recording on the audio thread need not
  // reallocate: 48000 Hz for 1000 ms with 256-frame buffers and 2 inputs reserves 48256 * 2 =
  // 96512 samples.
  mReport.recording.reserve(
      static_cast<std::size_t>(mReport.rate * static_cast<double>(mOptions.ms) / 1000.0 + frames) *
      static_cast<std::size_t>(inputs));
  return mReport.failure.empty();
}

void AsioLoopbackHost::stream(IASIO& driver) {
  if (!prepare(driver)) {
    driver.disposeBuffers();
    return;
  }
  const auto frames = static_cast<std::uint64_t>(mReport.bufferFrames);
  // Created before the start, as bufferSwitch may signal it at once; manual reset keeps it set
  // even if the switches run before the wait below begins.
  mSettled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (driver.start() != ASE_OK) {
    mReport.failure = "start failed";
    driver.disposeBuffers();
    CloseHandle(mSettled);
    return;
  }
  const machine::Ticks started = machine::Clock::now();
  // The device read the output before the first buffer switch wrote it: underruns count from the settled stream on.
  const bool settled = WaitForSingleObject(mSettled, static_cast<DWORD>(mOptions.ms)) == WAIT_OBJECT_0;
  if (settled) {
    // The answer is dropped on purpose: taking the count clears what gathered before the stream
    // settled, and the next call counts from here.
    takeUnderruns(driver);
    mReport.logPiecesAtSettle = machine::LogSink::instance().pieces().size();
    if (mOptions.settled) {
      mOptions.settled();
    }
  }
  // Nothing ever sets this event, so each wait is a pause in machine time. With 1100 ms to stream,
  // the pauses are about 250 ms each and the last is cut to what remains.
  HANDLE idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (std::int64_t ms = elapsedMs(started); ms < mOptions.ms; ms = elapsedMs(started)) {
    WaitForSingleObject(idle, static_cast<DWORD>(std::min<std::int64_t>(kProgressMs, mOptions.ms - ms)));
    if (mOptions.progress) {
      mOptions.progress(elapsedMs(started), mSwitches.load() * frames);
    }
  }
  CloseHandle(idle);
  mReport.underruns = settled ? takeUnderruns(driver) : 0;
  ASIOSamples position{};
  if (driver.getSamplePosition(&position, nullptr) == ASE_OK) {
    // The position comes in two 32-bit halves; widening hi before the shift keeps its bits, so hi
    // 1 and lo 5 give 4294967301.
    mReport.samplePosition = static_cast<std::int64_t>((std::uint64_t{position.hi} << 32) | position.lo);
  }
  mReport.logPiecesAtStop = machine::LogSink::instance().pieces().size();
  if (mOptions.stopping) {
    mOptions.stopping();
  }
  const bool stopped = driver.stop() == ASE_OK;
  // Read after the stop, so the last buffer switch is included; the event is closed later still,
  // because bufferSwitch signals it.
  mReport.switches = mSwitches.load();
  mReport.hostFrames = mReport.switches * frames;
  driver.disposeBuffers();
  CloseHandle(mSettled);
  if (!stopped || mReport.switches == 0) {
    mReport.failure = stopped ? "no buffer switch came" : "stop failed";
  }
}

void AsioLoopbackHost::bufferSwitch(std::int32_t index) {
  const std::size_t half = index == 0 ? 0 : 1;
  const auto frames = static_cast<std::size_t>(mReport.bufferFrames);
  const auto rate = static_cast<std::uint32_t>(mReport.rate);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::int32_t* buffer : mInputBuffers[half]) {
      mReport.recording.push_back(static_cast<std::uint32_t>(buffer[f]));
    }
  }
  for (std::size_t c = 0; c < mOutputBuffers[half].size(); ++c) {
    std::int32_t* buffer = mOutputBuffers[half][c];
    for (std::size_t f = 0; f < frames; ++f) {
      const std::int32_t value = mOptions.signal.valueAt(mPosition + f, static_cast<std::uint32_t>(c), rate);
      // The signal's value moves up 8 bits into bits 31..8, where the driver takes its audio. The
      // shift is done unsigned so that negative values are well defined: -1 becomes 0xFFFFFF00,
      // which is -256.
      buffer[f] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8);
    }
  }
  mPosition += frames;
  // fetch_add returns the count before the addition, so the comparison holds exactly once, at the
  // second switch.
  if (mSwitches.fetch_add(1) + 1 == kSettlingSwitches) {
    SetEvent(mSettled);
  }
}

std::int32_t AsioLoopbackHost::message(std::int32_t selector, std::int32_t) {
  switch (selector) {
    case kAsioSelectorSupported:
    case kAsioSupportsTimeInfo:
    case kAsioLatenciesChanged:
    case kAsioResetRequest:
      return 1;
    case kAsioEngineVersion:
      return 2;
    default:
      return 0;
  }
}

void AsioLoopbackHost::verify() {
  // Only channels that exist on both sides can return, and checkedChannels may narrow them but not
  // widen them: 8 inputs, 6 outputs and a limit of 4 check 4, a limit of 10 checks 6.
  auto channels = static_cast<std::uint32_t>(mReport.inputs < mReport.outputs ? mReport.inputs : mReport.outputs);
  if (mOptions.checkedChannels != 0 && mOptions.checkedChannels < channels) {
    channels = mOptions.checkedChannels;
  }
  LoopbackVerdict verdict = checkLoopback(mReport.recording, static_cast<std::uint32_t>(mReport.inputs), channels,
                                          mOptions.signal, static_cast<std::uint32_t>(mReport.rate));
  mReport.roundTrip = verdict.roundTrip;
  mReport.verified = verdict.verified;
  mReport.mismatched = verdict.mismatched;
  mReport.insertedSilence = verdict.insertedSilence;
  mReport.firstMismatch = verdict.firstMismatch;
  mReport.lostFrames = verdict.lostFrames;
  mReport.jumps = verdict.jumps;
  mReport.lostAt = std::move(verdict.lostAt);
  mReport.insertedAt = std::move(verdict.insertedAt);
  mReport.mismatchedAt = std::move(verdict.mismatchedAt);
  mReport.runStarts = std::move(verdict.runStarts);
}

bool installAsioDriver(const std::string& image) {
  win32::installModuleFile(kDriverPath, image);
  regserver::installRegServer();
  // The quotes keep the path in one argument despite the space in it; /s keeps regsvr32 from
  // showing message boxes, which nobody would close here.
  std::string commandLine = "regsvr32 /s \"";
  commandLine += kDriverPath;
  commandLine += '"';
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  // The exit code is the registration's result and is final only once the process has ended.
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == regserver::kSucceeded;
}

}  // namespace asiodemo
