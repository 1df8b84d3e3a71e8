/*
 * Runs an audio program's life on one thread of its own process: callers store a command and wait,
 * and hostThread carries it out between message dispatch and the driver's requests. The driver
 * pointer and its buffers are changed on that thread alone, while bufferSwitch uses the buffers
 * between start and stop. Requests arriving through message() are only noted in atomics and acted
 * on at the next turn. mLock covers the counts and the fault texts and is not recursive, so
 * fault() and startStretch() must be called without it.
 */
#include "AsioHost.h"

#include <cstdio>
#include <span>

#include "MachineTime.h"
#include "com/ComApi.h"
#include "win32/Messages.h"
#include "win32/Synchronization.h"

namespace soak {
namespace {

// The longest a turn waits when no window message comes, and so roughly the delay before a command
// or a driver request is noticed.
constexpr DWORD kPollMs = 2;
// Limits the texts held between two calls of takeFaults; the fault count goes on beyond it.
constexpr std::size_t kFaultsKept = 16;
// The buffer sizes a host takes when the driver asks for another.
constexpr std::int32_t kMinBufferFrames = 32;
constexpr std::int32_t kMaxBufferFrames = 4096;

// Must name the same selectors that message() handles, since the driver learns from here which
// ones it may send.
bool answersSelector(std::int32_t selector) {
  switch (selector) {
    case kAsioEngineVersion:
    case kAsioResetRequest:
    case kAsioBufferSizeChange:
    case kAsioResyncRequest:
    case kAsioLatenciesChanged:
    case kAsioSupportsTimeInfo:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The thread is started in the body, when every member is initialised, because hostThread uses
// them at once.
AsioHost::AsioHost(std::uint32_t source) : mSource(source) {
  mThread = machine::Thread::start(mProcess, [this] { return hostThread(); });
}

AsioHost::~AsioHost() {
  quit();
}

bool AsioHost::join(std::int32_t bufferFrames) {
  // Written before run() stores the command, so the host's thread sees the new size when it takes
  // the command.
  mBufferFrames = bufferFrames;
  return mCommands.run(Command::join);
}

bool AsioHost::rebuffer(std::int32_t bufferFrames) {
  mBufferFrames = bufferFrames;
  return mCommands.run(Command::rebuffer);
}

bool AsioHost::stopAndStart() {
  return mCommands.run(Command::stopAndStart);
}

bool AsioHost::leave() {
  return mCommands.run(Command::leave);
}

// Works once: awaitHostEnd resets mThread, so a later call, such as the destructor's after an
// explicit quit, returns at once.
void AsioHost::quit() {
  if (mThread == nullptr) {
    return;
  }
  mCommands.run(Command::quit);
  awaitHostEnd(mThread, mProcess);
}

StreamHostCounts AsioHost::counts() const {
  std::lock_guard guard(mLock);
  return mCounts;
}

std::vector<std::string> AsioHost::takeFaults() {
  std::lock_guard guard(mLock);
  std::vector<std::string> faults;
  // The swap empties the list, which makes room for another kFaultsKept texts.
  faults.swap(mFaults);
  return faults;
}

std::size_t AsioHost::openHandles() const {
  return mProcess->handles().size();
}

std::size_t AsioHost::lockedPages() const {
  return mProcess->addressSpace().lockedPages();
}

// Sets up COM and the callback target, then loops until quit. The driver is created, used and
// released on this thread, within its COM apartment.
std::uint32_t AsioHost::hostThread() {
  const bool com = CoInitialize(nullptr) == S_OK;
  asiodemo::setProcessCallbackTarget(this);
  // Nothing signals this event; it gives the wait a handle, so the wait ends on window input or
  // after kPollMs.
  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  while (!mDone) {
    MsgWaitForMultipleObjects(1, &idle, FALSE, kPollMs, QS_ALLINPUT);
    dispatchMessages();
    mCommands.serve([&](Command command) { return com && perform(command); });
    answerDriver();
    // While mStreaming is set there is a driver, so takeUnderruns may use mDriver; this is read
    // after the commands and requests, which may have released it.
    if (mStreaming) {
      takeUnderruns();
    }
  }
  CloseHandle(idle);
  asiodemo::setProcessCallbackTarget(nullptr);
  if (com) {
    CoUninitialize();
  }
  return 0;
}

bool AsioHost::perform(Command command) {
  switch (command) {
    case Command::join:
      // Leaving first lets a host that has already joined take a fresh driver; without a driver it
      // does nothing.
      doLeave();
      return doJoin();
    case Command::rebuffer:
      return doRebuffer();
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

// Old requests are cleared before the driver is created, so those it raises during init or
// createBuffers are kept. Any failing step ends in doLeave, which undoes just what was reached.
bool AsioHost::doJoin() {
  // What an earlier driver asked for is moot for a new one.
  mResetRequested = false;
  mLatenciesChanged = false;
  mBufferSizeRequested = 0;
  mDriver = asiodemo::createInstalledDriver(asiodemo::kTarvikDriverName);
  if (mDriver == nullptr) {
    return false;
  }
  if (mDriver->init(nullptr) != ASIOTrue || !createBuffers() || !startStretch()) {
    doLeave();
    return false;
  }
  return true;
}

bool AsioHost::doRebuffer() {
  if (mDriver == nullptr) {
    return false;
  }
  // Cleared first, as the old buffers are about to go; it is set again only when start succeeds.
  mStreaming = false;
  mDriver->stop();
  mDriver->disposeBuffers();
  mBuffersCreated = false;
  return createBuffers() && startStretch();
}

bool AsioHost::createBuffers() {
  ASIOBufferInfo infos[2 * kChannels];
  for (std::uint32_t i = 0; i < 2 * kChannels; ++i) {
    const bool input = i < kChannels;
    // With 2 channels, entries 0 and 1 are inputs 0 and 1, and entries 2 and 3 are outputs 0 and
    // 1.
    infos[i] = {input ? ASIOTrue : ASIOFalse, static_cast<std::int32_t>(i % kChannels), {nullptr, nullptr}};
  }
  if (mDriver->createBuffers(infos, 2 * kChannels, mBufferFrames, asiodemo::processCallbacks()) != ASE_OK) {
    return false;
  }
  // Set before the pointers are checked, so that buffers with a missing pointer are still disposed
  // by doLeave.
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
    // The stretch count serves as the phase: 1, 2, 3 and so on. Only its lowest bit matters to the
    // signal, so neighbouring stretches differ.
    mPhase = ++mCounts.stretches;
  }
  // All signal state is reset before start, because buffer switches may come as soon as the driver
  // runs.
  mPlayed = 0;
  mChecker.beginStretch(mPhase);
  mGapTold = false;
  if (mDriver->start() != ASE_OK) {
    return false;
  }
  mStreaming = true;
  return true;
}

// Stop, dispose and release must come in this order; the two flags skip steps that have nothing to
// undo.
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

// Sent messages (the system's device broadcasts) are answered inside PeekMessageA; posted ones are dispatched.
void AsioHost::dispatchMessages() {
  MSG message{};
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&message);
  }
}

void AsioHost::answerDriver() {
  if (mDriver == nullptr) {
    return;
  }
  // The reset comes first and ends the turn, since doJoin drops the other requests with the old
  // driver. exchange takes a request exactly once.
  if (mResetRequested.exchange(false)) {
    doLeave();
    {
      // The lock is held for this count only; doJoin takes it again in startStretch.
      std::lock_guard guard(mLock);
      ++mCounts.restarts;
    }
    if (!doJoin()) {
      fault("did not come back after the reset the driver asked for");
    }
    return;
  }
  // 0 means no request, which message() cannot store because it refuses sizes below 32.
  if (const std::int32_t frames = mBufferSizeRequested.exchange(0); frames != 0) {
    mBufferFrames = frames;
    if (!doRebuffer()) {
      fault("could not take the buffer size the driver asked for");
    }
  }
  if (mLatenciesChanged.exchange(false)) {
    std::int32_t input = 0;
    std::int32_t output = 0;
    if (mDriver->getLatencies(&input, &output) != ASE_OK) {
      fault("the driver told of new latencies and did not answer them");
    }
  }
}

// Output the device lacked is a gap the host was told of: the next frame heard may start anew.
void AsioHost::takeUnderruns() {
  const std::int32_t underruns = asiodemo::privateCommand(*mDriver, asiodemo::kTakeUnderruns, 0, 0);
  if (underruns > 0) {
    // Only a flag is raised here; the next bufferSwitch passes it to the checker, which belongs to
    // the audio thread.
    mGapTold = true;
    std::lock_guard guard(mLock);
    mCounts.underruns += underruns;
  }
}

// Checks the whole input half, then writes the output half. Frames are numbered on through
// mPlayed: with 256 frames, the second switch of a stretch starts at 256.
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
    // Counts frames in which this host's field is not silent on channel 0.
    heard += fieldOf(mSource, frame[0]) != 0 ? 1 : 0;
  }
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      // The 24-bit sample goes to bits 31..8 of the host word; the shift is done unsigned to avoid
      // signed overflow.
      mOutputs[half][c][f] =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(keyedSample(mSource, mPlayed + f, c, mPhase)) << 8);
    }
  }
  mPlayed += frames;
  // Locked only after the loops, since fault() takes the same lock.
  std::lock_guard guard(mLock);
  mCounts.framesChecked += frames;
  mCounts.framesHeard += heard;
}

std::int32_t AsioHost::message(std::int32_t selector, std::int32_t value) {
  switch (selector) {
    case kAsioSelectorSupported:
      return answersSelector(value) ? 1 : 0;
    case kAsioEngineVersion:
      return 2;
    case kAsioResetRequest:
      mResetRequested = true;
      return 1;
    case kAsioBufferSizeChange:
      // 32 and 4096 are both accepted; a refused size leaves any earlier request as it was.
      if (value < kMinBufferFrames || value > kMaxBufferFrames) {
        return 0;
      }
      mBufferSizeRequested = value;
      return 1;
    case kAsioResyncRequest:
      mGapTold = true;
      return 1;
    case kAsioLatenciesChanged:
      mLatenciesChanged = true;
      return 1;
    case kAsioSupportsTimeInfo:
      return 1;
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
