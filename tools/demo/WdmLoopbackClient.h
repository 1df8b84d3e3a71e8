// The system sound service as a client of the device in loopback: in a process of its own it finds tarvwdm's wave
// filter, negotiates the render and capture formats at the rate, plays the loopback signal through the render
// stream and records the capture stream, until the signal played has come back or the time is up.
#pragma once

#include <cstdint>
#include <string>

#include "ClientProcess.h"
#include <vector>

#include "LoopbackCheck.h"
#include "LoopbackSignal.h"

namespace asiodemo {

struct WdmOptions {
  std::uint32_t rate = 48000;
  std::int64_t ms = 1000;  // of signal played
  LoopbackSignal signal;
  std::uint32_t checkedChannels = 0;  // the first channels whose return is checked; 0: all that stream both ways
};

struct WdmReport {
  std::string failure;  // the step that failed; empty when the service streamed
  std::uint32_t rate = 0;
  std::uint32_t renderChannels = 0;
  std::uint32_t captureChannels = 0;
  std::uint32_t bitsPerSample = 0;  // of the negotiated container
  std::uint32_t bufferFrames = 0;   // of the render stream's cyclic buffer
  std::uint64_t framesPlayed = 0;
  std::uint64_t captureOverflowFrames = 0;  // dropped by the port for want of the service's room
  std::vector<std::uint32_t> recording;  // interleaved capture samples (audio in bits 31..8)
  LoopbackVerdict verdict;
};

class WdmLoopbackClient {
 public:
  explicit WdmLoopbackClient(WdmOptions options);
  ~WdmLoopbackClient();
  WdmLoopbackClient(const WdmLoopbackClient&) = delete;
  WdmLoopbackClient& operator=(const WdmLoopbackClient&) = delete;

  // False when the service's process did not start.
  bool start();
  // Waits until the service has closed its streams and its process has gone.
  const WdmReport& finish();

 private:
  void run();

  WdmOptions mOptions;
  WdmReport mReport;
  ClientProcess mClient;
};

}  // namespace asiodemo
