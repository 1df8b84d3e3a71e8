// The system sound service as the soak runs it: in a process of its own, a session finds the wave filter of the
// tarvusb audio child it is given, runs its render and capture streams at 44.1 kHz with 24-bit stereo, plays its keyed
// signal (the sound service's field) and checks every captured frame: the frame is well formed and, once the
// service hears itself, its field goes on without a gap. A session lasts from start to stop; the soak stops it
// around every change, as the system's audio service closes and reopens its streams when the device goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KeyedSignal.h"
#include "machine/Process.h"
#include "machine/Thread.h"
#include "nt/DeviceObject.h"

namespace soak {

struct SoundCounts {
  std::uint32_t sessions = 0;  // sessions whose streams ran
  std::uint64_t framesChecked = 0;
  std::uint64_t framesHeard = 0;
  std::uint32_t faults = 0;
};

class SoundSession {
 public:
  // source: the service's field of the keyed signal.
  explicit SoundSession(std::uint32_t source);
  ~SoundSession();
  SoundSession(const SoundSession&) = delete;
  SoundSession& operator=(const SoundSession&) = delete;

  // Starts a session on tarvwdm's device adapter; false when no filter or stream could be opened (the session then
  // does not run).
  bool start(PDEVICE_OBJECT adapter);
  // Stops the running session and waits until its streams are closed.
  void stop();

  SoundCounts counts() const;
  std::vector<std::string> takeFaults();

 private:
  std::uint32_t session();
  void checkCaptured(const std::vector<std::uint8_t>& captured, std::size_t& at, std::uint32_t phase);
  void fault(const std::string& text);

  const std::uint32_t mSource;
  std::shared_ptr<machine::Process> mProcess = machine::Process::create();
  std::shared_ptr<machine::Thread> mThread;
  PDEVICE_OBJECT mAdapter = nullptr;  // compared only
  std::atomic<bool> mStop{false};
  std::atomic<int> mStarted{0};  // 0 starting, 1 running, -1 failed
  StretchChecker mChecker;       // the session thread's own

  mutable std::mutex mLock;
  SoundCounts mCounts;
  std::vector<std::string> mFaults;
};

}  // namespace soak
