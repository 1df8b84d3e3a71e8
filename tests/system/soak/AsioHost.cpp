#include "AsioHost.h"

#include <cstdio>
#include <map>
#include <span>

#include "MachineTime.h"
#include "asio/AsioHost.h"
#include "com/ComApi.h"
#include "platform/Layout.h"
#include "win32/Synchronization.h"

namespace soak {
namespace {

constexpr char kDriverName[] = "Tarvik USB ASIO driver";
constexpr DWORD kPollMs = 2;
constexpr std::size_t kFaultsKept = 16;

// The driver's private command that answers the output frames it lacked since it was last asked.
constexpr std::int32_t kPrivateSelector = 4097;
constexpr std::int32_t kPrivateTag = 0x54564B31;
constexpr std::int32_t kTakeUnderruns = 15;
#pragma pack(push, 1)
struct PrivateCommand {
  std::int32_t tag;
  std::int32_t command;
  std::int32_t parameter;
  std::uint64_t function;
  std::uint64_t userValue;
  std::int32_t result;
  std::uint8_t payload[776];
  std::uint8_t reply[8];
};
#pragma pack(pop)
LAYOUT_SIZE(PrivateCommand, 816);
LAYOUT_OFFSET(PrivateCommand, result, 28);

// The callbacks carry no context: a process has one host, found by the process of the driver's audio thread.
std::mutex& hostsLock() {
  static std::mutex lock;
  return lock;
}
std::map<const machine::Process*, AsioHost*>& hosts() {
  static std::map<const machine::Process*, AsioHost*> table;
  return table;
}
AsioHost* currentHost() {
  std::lock_guard guard(hostsLock());
  const auto found = hosts().find(&machine::Process::current());
  return found != hosts().end() ? found->second : nullptr;
}

void onBufferSwitch(std::int32_t index, ASIOBool) {
  if (AsioHost* host = currentHost()) {
    host->bufferSwitch(index);
  }
}
ASIOTime* onBufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
  onBufferSwitch(index, ASIOTrue);
  return time;
}
void onSampleRateDidChange(ASIOSampleRate) {}
std::int32_t onAsioMessage(std::int32_t selector, std::int32_t, void*, double*) {
  AsioHost* host = currentHost();
  return host != nullptr ? host->message(selector) : 0;
}
ASIOCallbacks gCallbacks{onBufferSwitch, onSampleRateDidChange, onAsioMessage, onBufferSwitchTimeInfo};

}  // namespace

AsioHost::AsioHost(std::uint32_t source) : mSource(source) {
  mThread = machine::Thread::start(mProcess, [this] { return hostThread(); });
}

AsioHost::~AsioHost() {
  quit();
}

bool AsioHost::join(std::int32_t bufferFrames) {
  mBufferFrames = bufferFrames;
  return run(Command::join);
}

bool AsioHost::rebuffer(std::int32_t bufferFrames) {
  mBufferFrames = bufferFrames;
  return run(Command::rebuffer);
}

bool AsioHost::stopAndStart() {
  return run(Command::stopAndStart);
}

bool AsioHost::leave() {
  return run(Command::leave);
}

void AsioHost::quit() {
  if (mThread == nullptr) {
    return;
  }
  run(Command::quit);
  machine::wait(*mThread, machine::kNoDeadline);
  mThread.reset();
  while (mProcess.use_count() > 1) {
    sleepMs(1);
  }
}

StreamHostCounts AsioHost::counts() const {
  std::lock_guard guard(mLock);
  return mCounts;
}

std::vector<std::string> AsioHost::takeFaults() {
  std::lock_guard guard(mLock);
  std::vector<std::string> faults;
  faults.swap(mFaults);
  return faults;
}

bool AsioHost::run(Command command) {
  mCommand = command;
  while (mCommand != Command::none) {
    sleepMs(1);
  }
  return mSucceeded;
}

std::uint32_t AsioHost::hostThread() {
  const bool com = CoInitialize(nullptr) == S_OK;
  {
    std::lock_guard guard(hostsLock());
    hosts()[&machine::Process::current()] = this;
  }
  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  while (!mDone) {
    WaitForSingleObject(idle, kPollMs);
    const Command command = mCommand;
    if (command != Command::none) {
      mSucceeded = com && perform(command);
      mCommand = Command::none;
    }
    if (mResetRequested.exchange(false) && mDriver != nullptr) {
      doLeave();
      {
        std::lock_guard guard(mLock);
        ++mCounts.restarts;
      }
      if (!doJoin()) {
        fault("did not come back after the reset the driver asked for");
      }
    }
    if (mStreaming) {
      takeUnderruns();
    }
  }
  CloseHandle(idle);
  {
    std::lock_guard guard(hostsLock());
    hosts().erase(&machine::Process::current());
  }
  if (com) {
    CoUninitialize();
  }
  return 0;
}

bool AsioHost::perform(Command command) {
  switch (command) {
    case Command::join:
      doLeave();
      return doJoin();
    case Command::rebuffer:
      if (mDriver == nullptr) {
        return false;
      }
      mStreaming = false;
      mDriver->stop();
      mDriver->disposeBuffers();
      mBuffersCreated = false;
      return createBuffers() && startStretch();
    case Command::stopAndStart:
      if (mDriver == nullptr || mDriver->stop() != ASE_OK) {
        return false;
      }
      mStreaming = false;
      return startStretch();
    case Command::leave:
      doLeave();
      return true;
    case Command::quit:
      doLeave();
      mDone = true;
      return true;
    case Command::none:
      break;
  }
  return false;
}

bool AsioHost::doJoin() {
  for (const asiohost::InstalledDriver& installed : asiohost::installedDrivers()) {
    if (installed.name == kDriverName && asiohost::createDriver(installed, &mDriver) != S_OK) {
      mDriver = nullptr;
    }
  }
  if (mDriver == nullptr) {
    return false;
  }
  if (mDriver->init(nullptr) != ASIOTrue || !createBuffers() || !startStretch()) {
    doLeave();
    return false;
  }
  return true;
}

bool AsioHost::createBuffers() {
  ASIOBufferInfo infos[2 * kChannels];
  for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
    const bool input = i < kChannels;
    infos[i] = {input ? ASIOTrue : ASIOFalse, static_cast<std::int32_t>(i % kChannels), {nullptr, nullptr}};
  }
  if (mDriver->createBuffers(infos, 2 * kChannels, mBufferFrames, &gCallbacks) != ASE_OK) {
    return false;
  }
  mBuffersCreated = true;
  mFrames = mBufferFrames;
  bool complete = true;
  for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
    for (int half = 0; half < 2; ++half) {
      auto* buffer = static_cast<std::int32_t*>(infos[i].buffers[half]);
      if (i < kChannels) {
        mInputs[half][i] = buffer;
      } else {
        mOutputs[half][i - kChannels] = buffer;
      }
      complete = complete && buffer != nullptr;
    }
  }
  return complete;
}

bool AsioHost::startStretch() {
  {
    std::lock_guard guard(mLock);
    mPhase = ++mCounts.stretches;
  }
  mPlayed = 0;
  mChecker.beginStretch(mPhase);
  mGapTold = false;
  if (mDriver->start() != ASE_OK) {
    return false;
  }
  mStreaming = true;
  return true;
}

void AsioHost::doLeave() {
  if (mDriver == nullptr) {
    return;
  }
  if (mStreaming) {
    mStreaming = false;
    mDriver->stop();
  }
  if (mBuffersCreated) {
    mDriver->disposeBuffers();
    mBuffersCreated = false;
  }
  mDriver->Release();
  mDriver = nullptr;
}

// Output the device lacked is a gap the host was told of: the next frame heard may start anew.
void AsioHost::takeUnderruns() {
  PrivateCommand record{};
  record.tag = kPrivateTag;
  record.command = kTakeUnderruns;
  if (mDriver->future(kPrivateSelector, &record) == ASE_OK && record.result > 0) {
    mGapTold = true;
    std::lock_guard guard(mLock);
    mCounts.underruns += record.result;
  }
}

void AsioHost::bufferSwitch(std::int32_t index) {
  const int half = index == 0 ? 0 : 1;
  const auto frames = static_cast<std::uint32_t>(mFrames);
  if (mGapTold.exchange(false)) {
    mChecker.allowGap();
  }
  std::uint64_t heard = 0;
  std::uint32_t frame[kChannels];
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < kChannels; ++c) {
      frame[c] = static_cast<std::uint32_t>(mInputs[half][c][f]);
    }
    if (std::optional<std::string> found = mChecker.feed(mSource, std::span<const std::uint32_t>(frame))) {
      char words[24];
      std::snprintf(words, sizeof words, " (%08X %08X)", frame[0], frame[1]);
      fault("input frame " + std::to_string(f) + " of a switch: " + *found + words);
    }
    heard += fieldOf(mSource, frame[0]) != 0 ? 1 : 0;
  }
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      mOutputs[half][c][f] = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(keyedSample(mSource, mPlayed + f, c, mPhase)) << 8);
    }
  }
  mPlayed += frames;
  std::lock_guard guard(mLock);
  mCounts.framesChecked += frames;
  mCounts.framesHeard += heard;
}

std::int32_t AsioHost::message(std::int32_t selector) {
  switch (selector) {
    case kAsioSelectorSupported:
    case kAsioSupportsTimeInfo:
    case kAsioLatenciesChanged:
      return 1;
    case kAsioResetRequest:
      mResetRequested = true;
      return 1;
    case kAsioEngineVersion:
      return 2;
    default:
      return 0;
  }
}

void AsioHost::fault(const std::string& text) {
  std::lock_guard guard(mLock);
  ++mCounts.faults;
  if (mFaults.size() < kFaultsKept) {
    mFaults.push_back("asio host " + std::to_string(mSource) + " at " + std::to_string(nowMs()) + " ms: " + text);
  }
}

}  // namespace soak
