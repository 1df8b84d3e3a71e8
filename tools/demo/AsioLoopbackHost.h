// An ASIO host in a process of its own on the machine, as an audio program is one: it creates the installed Tarvik
// ASIO driver through COM, sets the rate, creates buffers for its channels, plays the loopback signal on every output
// channel in its buffer switches and records every input channel. With the device in loopback the recording is the
// signal, later by the round trip, which it measures in frames beside the latencies the driver reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AsioDriverAccess.h"
#include "ClientProcess.h"
#include "LoopbackCheck.h"
#include "LoopbackSignal.h"
#include "asio/Asio.h"

namespace asiodemo {

struct HostOptions {
  double rate = 0;                // set before the buffers are created; 0 keeps the driver's
  std::int32_t channels = 0;      // input and output channels from 0; 0: every channel the driver reports
  std::int32_t bufferFrames = 0;  // 0: the driver's preferred size
  std::int64_t ms = 1000;         // machine time streamed from start to stop
  LoopbackSignal signal;
  std::uint32_t checkedChannels = 0;  // the first channels whose return is checked; 0: all that stream both ways
  // Called about every 250 ms of streaming with the machine time streamed and the input frames recorded.
  std::function<void(std::int64_t, std::uint64_t)> progress;
  // Called on the host's thread once the stream has settled (the first buffer switches ran), and just before it
  // stops the driver.
  std::function<void()> settled;
  std::function<void()> stopping;
};

struct HostReport {
  std::string failure;  // the step that failed; empty when the host streamed
  double rate = 0;
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t bufferFrames = 0;
  std::int32_t inputLatency = -1;  // as getLatencies answered once the buffers were created
  std::int32_t outputLatency = -1;
  std::int32_t outputOffset = -1;  // frames the driver writes ahead, as its private command answered
  std::uint64_t switches = 0;
  std::vector<std::uint32_t> recording;  // interleaved input samples (audio in bits 31..8) from the first switch on
  std::int64_t roundTrip = -1;           // host frames from an output frame to its return; -1 when none came back
  std::uint64_t verified = 0;  // recorded frames from the first return on that carry the next output frame exactly
  std::uint64_t mismatched = 0;
  std::uint64_t insertedSilence = 0;  // silent frames after the first return, after which the signal went on
  std::int64_t firstMismatch = -1;    // the recorded frame of the first that differs
  std::int32_t underruns = 0;         // output frames the device lacked, once two buffer switches had written ahead
  std::uint64_t lostFrames = 0;       // silent frames in place of the signal, after which it went on further by as many
  std::uint64_t jumps = 0;            // frames from which the signal went on elsewhere than at the next frame
  std::vector<std::int64_t> lostAt;   // the recorded frames where the first runs began, of each kind
  std::vector<std::int64_t> insertedAt;
  std::vector<std::int64_t> mismatchedAt;
  std::vector<std::int64_t> runStarts;  // where every run of lost, inserted or wrong frames began, in order
  std::int64_t samplePosition = -1;     // getSamplePosition just before the stop
  std::uint64_t hostFrames = 0;         // frames of the buffer switches the host saw
  std::size_t logPiecesAtSettle = 0;    // pieces in the machine's log once the stream had settled
  std::size_t logPiecesAtStop = 0;      // and when the host stopped the driver
};

// The host runs from start to finish in a new process; several may run at once.
class AsioLoopbackHost final : public AsioCallbackTarget {
 public:
  explicit AsioLoopbackHost(HostOptions options);
  ~AsioLoopbackHost();
  AsioLoopbackHost(const AsioLoopbackHost&) = delete;
  AsioLoopbackHost& operator=(const AsioLoopbackHost&) = delete;

  // False when the process's thread could not start.
  bool start();
  // Waits until the host has stopped, released the driver and its process has gone.
  const HostReport& finish();

  // Called from the driver's audio thread through the host's callbacks.
  void bufferSwitch(std::int32_t index) override;
  std::int32_t message(std::int32_t selector, std::int32_t value) override;

 private:
  void run();
  // Sets the rate and creates the buffers; false (with the failure) when the driver refused a step.
  bool prepare(IASIO& driver);
  void stream(IASIO& driver);
  void verify();

  HostOptions mOptions;
  HostReport mReport;
  ClientProcess mClient;
  std::vector<std::int32_t*> mInputBuffers[2];
  std::vector<std::int32_t*> mOutputBuffers[2];
  std::uint64_t mPosition = 0;  // host frames switched
  std::atomic<std::uint64_t> mSwitches{0};
  HANDLE mSettled = nullptr;  // the host process's event, set once the first buffer switches have run
};

// Installs tarvasi_x64 from the host file image as "C:\Program Files\Tarvik\tarvasi_x64.dll" and registers it with
// the machine's regsvr32, as its installer does; false when the registration failed.
bool installAsioDriver(const std::string& image);

}  // namespace asiodemo
