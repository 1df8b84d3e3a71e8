// An ASIO host of the soak in a process of its own, as an audio program is one: it creates the installed tarvasi_x64
// through COM, creates buffers for 2 channels each way and starts; in every buffer switch it plays its field of the
// keyed signal on its outputs and checks its field in every input frame. A start (the first, after new buffers or
// after a stop) begins a stretch. The soak's thread hands it commands (join, rebuffer, stop and start, leave) and
// waits for them in machine time. Between commands its thread dispatches its window messages (the driver's device
// manager lives on it) and answers the driver as a host does: a reset request disposes the buffers, releases the
// driver and creates it anew; a new buffer size is taken; changed latencies are read again; a resync lets the
// next frame heard start anew. All of that runs on the host's thread, outside the driver's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsioDriverAccess.h"
#include "HostCommands.h"
#include "KeyedSignal.h"
#include "StreamHost.h"
#include "asio/Asio.h"
#include "machine/Process.h"
#include "machine/Thread.h"

namespace soak {

class AsioHost final : public asiodemo::AsioCallbackTarget {
 public:
  // source: the host's field of the keyed signal.
  explicit AsioHost(std::uint32_t source);
  ~AsioHost();
  AsioHost(const AsioHost&) = delete;
  AsioHost& operator=(const AsioHost&) = delete;

  // Each waits in machine time until the host's thread has done it; false when a step failed.
  bool join(std::int32_t bufferFrames);
  bool rebuffer(std::int32_t bufferFrames);
  bool stopAndStart();
  // Stops, disposes the buffers and releases the driver.
  bool leave();
  // Leaves and waits until the process has gone.
  void quit();

  bool isStreaming() const { return mStreaming; }
  std::uint32_t source() const { return mSource; }
  // framesChecked and framesHeard of the input, stretches, restarts (resets the driver asked for), underruns.
  StreamHostCounts counts() const;
  // Faults found (the first few, with the machine time in ms), taken.
  std::vector<std::string> takeFaults();
  // Handles the process holds now, and its pages locked.
  std::size_t openHandles() const;
  std::size_t lockedPages() const;

  // From the driver's audio thread through the callbacks.
  void bufferSwitch(std::int32_t index) override;
  // From the host's thread, inside a driver call or a window message of the driver.
  std::int32_t message(std::int32_t selector, std::int32_t value) override;

 private:
  enum class Command { none, join, rebuffer, stopAndStart, leave, quit };

  std::uint32_t hostThread();
  bool perform(Command command);
  bool doJoin();
  bool doRebuffer();
  bool createBuffers();
  bool startStretch();
  void doLeave();
  void dispatchMessages();
  // What the driver asked for in its messages since the last turn.
  void answerDriver();
  void takeUnderruns();
  void fault(const std::string& text);

  const std::uint32_t mSource;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  std::shared_ptr<machine::Thread> mThread;
  HostCommands<Command> mCommands;
  std::atomic<bool> mDone{false};
  std::int32_t mBufferFrames = 256;

  // The host thread's own; the buffer switch reads them only between start and stop.
  IASIO* mDriver = nullptr;
  bool mBuffersCreated = false;
  std::int32_t mFrames = 0;
  std::int32_t* mInputs[2][kChannels] = {};
  std::int32_t* mOutputs[2][kChannels] = {};
  std::atomic<bool> mStreaming{false};
  std::atomic<bool> mGapTold{false};

  // Raised by the driver's messages, taken by the host's thread.
  std::atomic<bool> mResetRequested{false};
  std::atomic<bool> mLatenciesChanged{false};
  std::atomic<std::int32_t> mBufferSizeRequested{0};

  // The audio thread's own.
  std::uint32_t mPhase = 0;
  std::uint64_t mPlayed = 0;
  StretchChecker mChecker;

  mutable std::mutex mLock;
  StreamHostCounts mCounts;
  std::vector<std::string> mFaults;
};

}  // namespace soak
