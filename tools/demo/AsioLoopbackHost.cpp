#include "AsioLoopbackHost.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "AsioDriverAccess.h"
#include "RegServer.h"
#include "com/ComApi.h"
#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "machine/Wait.h"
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

}  // namespace

AsioLoopbackHost::AsioLoopbackHost(HostOptions options) : mOptions(std::move(options)) {}

AsioLoopbackHost::~AsioLoopbackHost() {
  finish();
}

bool AsioLoopbackHost::start() {
  mProcess = machine::Process::create();
  mThread = machine::Thread::start(mProcess, [this] {
    run();
    return 0u;
  });
  if (mThread == nullptr) {
    mReport.failure = "the host's process did not start";
  }
  return mThread != nullptr;
}

const HostReport& AsioLoopbackHost::finish() {
  if (mThread != nullptr) {
    machine::wait(*mThread, machine::kNoDeadline);
    mThread.reset();
    // The process's rundown may finish on another thread.
    while (mProcess.use_count() > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mProcess.reset();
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
  if (mOptions.rate != 0 && driver.setSampleRate(mOptions.rate) != ASE_OK) {
    mReport.failure = "the rate was refused";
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
    if (inputs < mOptions.channels || outputs < mOptions.channels) {
      mReport.failure = "the driver has fewer channels";
      return false;
    }
    inputs = outputs = mOptions.channels;
  }
  const std::int32_t frames = mOptions.bufferFrames != 0 ? mOptions.bufferFrames : preferred;
  std::vector<ASIOBufferInfo> infos;
  for (std::int32_t i = 0; i < inputs + outputs; ++i) {
    infos.push_back({i < inputs ? ASIOTrue : ASIOFalse, i < inputs ? i : i - inputs, {nullptr, nullptr}});
  }
  if (driver.createBuffers(infos.data(), static_cast<std::int32_t>(infos.size()), frames, processCallbacks()) !=
      ASE_OK) {
    mReport.failure = "createBuffers failed";
    return false;
  }
  for (const ASIOBufferInfo& info : infos) {
    for (int half = 0; half < 2; ++half) {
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
    takeUnderruns(driver);
    mReport.logPiecesAtSettle = machine::LogSink::instance().pieces().size();
    if (mOptions.settled) {
      mOptions.settled();
    }
  }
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
    mReport.samplePosition = static_cast<std::int64_t>((std::uint64_t{position.hi} << 32) | position.lo);
  }
  mReport.logPiecesAtStop = machine::LogSink::instance().pieces().size();
  if (mOptions.stopping) {
    mOptions.stopping();
  }
  const bool stopped = driver.stop() == ASE_OK;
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
      buffer[f] = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << 8);
    }
  }
  mPosition += frames;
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

namespace {

// A run of one kind began at recorded frame at.
void noteRun(HostReport& report, std::vector<std::int64_t>& positions, std::size_t at) {
  if (positions.size() < kReportedPositions) {
    positions.push_back(static_cast<std::int64_t>(at));
  }
  report.runStarts.push_back(static_cast<std::int64_t>(at));
}

}  // namespace

// The first frame whose last ramp channel carries a counter is the return of output frame counter - 1; from there on
// every frame's signal fields must be those of the next output frame, bit for bit. A run of frames whose signal fields
// are all 0 is one of: silence in place of the signal (the next frame is the one as many frames further: frames
// lost, the timeline kept), silence put between (the next frame is the one expected: the timeline shifted), or
// wrong frames. A frame that differs otherwise is wrong; when its counter names a frame whose fields it carries, the
// signal jumped there and goes on from it.
void AsioLoopbackHost::verify() {
  const auto channels = static_cast<std::uint32_t>(mReport.inputs < mReport.outputs ? mReport.inputs : mReport.outputs);
  const auto stride = static_cast<std::size_t>(mReport.inputs);
  if (channels == 0 || (channels == 1 && mOptions.signal.sineOnFirst)) {
    return;
  }
  const LoopbackSignal& signal = mOptions.signal;
  const auto rate = static_cast<std::uint32_t>(mReport.rate);
  const std::size_t frames = mReport.recording.size() / stride;
  const std::uint32_t keyed = channels - 1;
  const std::uint64_t wrap = std::uint64_t{1} << signal.counterBits;
  const auto carries = [&](const std::uint32_t* frame, std::uint64_t n) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t mask = signal.maskOf(c);
      if (((frame[c] >> 8) & mask) != (static_cast<std::uint32_t>(signal.valueAt(n, c, rate)) & mask)) {
        return false;
      }
    }
    return true;
  };
  const auto silent = [&](const std::uint32_t* frame) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (((frame[c] >> 8) & signal.maskOf(c)) != 0) {
        return false;
      }
    }
    return true;
  };
  std::uint64_t n = 0;
  std::size_t runStart = 0;
  std::uint64_t run = 0;
  bool wrongBefore = false;  // the frame before was wrong: a run of wrong frames goes on
  for (std::size_t p = 0; p < frames; ++p) {
    const std::uint32_t* frame = &mReport.recording[p * stride];
    if (mReport.roundTrip < 0) {
      const std::uint32_t counter = signal.counterIn(frame[keyed] >> 8);
      if (counter == 0) {
        continue;
      }
      n = counter - 1;
      mReport.roundTrip = static_cast<std::int64_t>(p - n);
    }
    if (silent(frame) && !carries(frame, n)) {
      runStart = run == 0 ? p : runStart;
      ++run;
      continue;
    }
    if (run > 0) {
      if (carries(frame, n)) {
        mReport.insertedSilence += run;
        noteRun(mReport, mReport.insertedAt, runStart);
      } else if (carries(frame, n + run)) {
        mReport.lostFrames += run;
        noteRun(mReport, mReport.lostAt, runStart);
        n += run;
      } else {
        mReport.mismatched += run;
        noteRun(mReport, mReport.mismatchedAt, runStart);
        mReport.firstMismatch = mReport.firstMismatch < 0 ? static_cast<std::int64_t>(runStart) : mReport.firstMismatch;
        n += run;
      }
      run = 0;
      wrongBefore = false;
    }
    if (carries(frame, n)) {
      ++mReport.verified;
      ++n;
      wrongBefore = false;
      continue;
    }
    mReport.firstMismatch = mReport.firstMismatch < 0 ? static_cast<std::int64_t>(p) : mReport.firstMismatch;
    ++mReport.mismatched;
    if (!wrongBefore) {
      noteRun(mReport, mReport.mismatchedAt, p);
    }
    wrongBefore = true;
    // The counter holds the frame's number modulo the counter's range: the nearest such frame to the expected one.
    const std::uint64_t counter = signal.counterIn(frame[keyed] >> 8);
    const std::uint64_t named = (n & ~(wrap - 1)) | ((counter + wrap - 1) & (wrap - 1));
    std::uint64_t best = n + 1;
    for (const std::uint64_t candidate : {named, named + wrap, named - wrap}) {
      if (counter != 0 && candidate != n && carries(frame, candidate)) {
        best = candidate + 1;
        ++mReport.jumps;
        break;
      }
    }
    n = best;
  }
  if (run > 0) {
    mReport.lostFrames += run;
    noteRun(mReport, mReport.lostAt, runStart);
  }
}

bool installAsioDriver(const std::string& image) {
  win32::installModuleFile(kDriverPath, image);
  regserver::installRegServer();
  std::string commandLine = "regsvr32 /s \"";
  commandLine += kDriverPath;
  commandLine += '"';
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0xFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return code == regserver::kSucceeded;
}

}  // namespace asiodemo
