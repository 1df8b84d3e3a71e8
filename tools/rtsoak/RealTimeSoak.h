// The real-time soak: the demo's loopback machine streams through the ASIO driver in real time, for a few minutes
// per ASIO buffer size, while busy host threads at normal priority keep every core loaded. Every loss in the
// recording is a dropout; the soak counts them per minute beside what the drivers and the device reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DemoMachine.h"
#include "DriverLogTally.h"

namespace rtsoak {

struct SoakSettings {
  double minutes = 1;  // of real time per buffer size
  double rate = 48000;
  std::vector<std::int32_t> buffers{64};
  bool precedence = true;    // ask for real-time precedence
  unsigned loadThreads = 0;  // busy host threads; 0: one per core
  std::string tarvusbImage;
  std::string tarvasiImage;
};

struct BufferRun {
  std::int32_t buffer = 0;
  std::string failure;                           // empty when the host streamed
  std::vector<std::uint64_t> dropoutsPerMinute;  // loss runs in the recording, by the minute they began in
  std::uint64_t dropouts = 0;
  std::uint64_t lostFrames = 0;
  std::uint64_t insertedFrames = 0;
  std::uint64_t wrongFrames = 0;
  std::int32_t underruns = 0;
  std::int64_t samplePosition = -1;
  std::uint64_t hostFrames = 0;
  asiodemo::DriverLogTally driver;
  demo::LoopbackRig::Counts device;

  bool clean() const { return failure.empty() && dropouts == 0; }
  // Whether the drivers or the device reported anything of the losses (a dropout nobody reported is silent).
  bool reported() const;
};

struct SoakResult {
  std::string precedence;  // the machine's line about real-time precedence
  unsigned loadThreads = 0;
  std::vector<BufferRun> runs;
  // The smallest buffer that streamed clean; 0 when none did.
  std::int32_t smallestCleanBuffer() const;
};

// Runs the soak; progress gets one line per finished minute. Fails (failure set in the runs) when the machine cannot
// start.
SoakResult runSoak(const SoakSettings& settings, const std::function<void(const std::string&)>& progress);

}  // namespace rtsoak
