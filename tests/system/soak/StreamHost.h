// A stream host of the soak in a process of its own, as an audio program with the ASIO driver is one: its audio
// thread (a machine thread of the process, registered with tarvusb) waits on its event, reads every new frame of
// the shared input ring and checks its own field of the keyed signal there, and keeps its output block written
// ahead with its keyed signal. The soak's thread hands it commands (open, attach, detach, close) and waits for them
// in machine time; the host learns of a restart of the stream from its read cursor set back to -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HostCommands.h"
#include "KeyedSignal.h"
#include "engine/ClientStreamSM.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "platform/WinTypes.h"
#include "vncore/AudioSM.h"
#include "win32/DeviceIo.h"

namespace soak {

struct StreamHostCounts {
  std::uint64_t framesChecked = 0;
  std::uint64_t framesHeard = 0;  // of them, frames that carried the host's own field
  std::uint32_t stretches = 0;    // attaches and restarts that placed the read cursor
  std::uint32_t restarts = 0;     // of them, restarts of the stream under an attached host
  std::int64_t underruns = 0;     // counted by tarvusb in the block
  std::uint32_t faults = 0;
};

class StreamHost {
 public:
  // source: the host's field of the keyed signal.
  explicit StreamHost(std::uint32_t source);
  ~StreamHost();
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  // Each waits in machine time until the audio thread has done it; false when a request failed.
  bool open(const std::u16string& path);
  bool attach(std::uint32_t triggerFrames);
  bool detach();
  // Closes both handles (tarvusb detaches the file at its cleanup); the view is gone with them.
  bool close();
  // Ends the audio thread (closing first) and waits until the process has gone.
  void quit();

  bool isOpen() const { return mOpen; }
  bool isAttached() const { return mAttached; }
  std::uint32_t source() const { return mSource; }
  StreamHostCounts counts() const;
  // Faults found (the first few, with the machine time in ms), taken.
  std::vector<std::string> takeFaults();
  // The client files tarvusb counts on the host's device (its own among them); none when the request failed.
  std::optional<std::uint32_t> countClients();
  // Handles the process holds now.
  std::size_t openHandles() const;
  std::size_t lockedPages() const;

 private:
  enum class Command { none, open, attach, detach, close, countClients, quit };

  std::uint32_t audioThread();
  bool perform(Command command);
  bool doOpen();
  bool doAttach();
  void doClose();
  void serve();
  void fault(const std::string& text);

  const std::uint32_t mSource;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  std::shared_ptr<machine::Thread> mThread;

  HostCommands<Command> mCommands;
  std::atomic<bool> mDone{false};
  std::u16string mPath;
  std::uint32_t mTriggerFrames = 256;
  std::uint32_t mClients = 0;

  // The audio thread's own.
  HANDLE mStream = INVALID_HANDLE_VALUE;
  HANDLE mGeneric = INVALID_HANDLE_VALUE;
  HANDLE mEvent = nullptr;
  ClientStreamSM* mBlock = nullptr;
  const AudioSM* mInput = nullptr;
  std::atomic<bool> mOpen{false};
  std::atomic<bool> mAttached{false};
  bool mPlaced = false;  // the driver placed the read cursor of this stretch
  std::uint32_t mCursor = 0;
  std::uint32_t mFirstFrame = 0;
  std::uint64_t mWritten = 0;
  std::int32_t mUnderrunsSeen = 0;
  StretchChecker mChecker;
  std::vector<std::uint32_t> mTurn;  // the frames of one turn, interleaved

  mutable std::mutex mLock;
  StreamHostCounts mCounts;
  std::vector<std::string> mFaults;
};

}  // namespace soak
