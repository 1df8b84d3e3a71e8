// The time stamps handed to the host: a straight line of system time against sample position, fitted over the last
// few hundred buffer switches, so that the jitter of the audio thread's wake-up does not reach the host. Two fits
// take turns: each answers for 256 to 512 buffers while the other warms up over the last 256 of them.
//
// The pair reported is the sample position after the current buffer and the fitted wake-up time less the latency.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/Asio.h"
#include "win32/Time.h"

// An incremental least-squares fit; every sum and product wraps modulo 2^64.
struct LineFit {
  uint64_t sumX;
  uint64_t meanX;
  uint64_t sumY;
  uint64_t meanY;
  uint64_t count;
  uint64_t sumDxDy;
  uint64_t sumDxDx;

  void clear() { *this = LineFit{}; }
};

class VLTimestampFilter {
 public:
  static constexpr uint32_t kWindowBuffers = 256;

  // Holds the multimedia timer period (at most 20 ms; 0 takes none) for the filter's life.
  explicit VLTimestampFilter(uint32_t timerPeriodMs);
  ~VLTimestampFilter();
  VLTimestampFilter(const VLTimestampFilter&) = delete;
  VLTimestampFilter& operator=(const VLTimestampFilter&) = delete;

  // Buffer 1..16384 frames, rate 0 -> 44100 and at most 768000, latency at least one buffer.
  void reset(uint32_t bufferFrames, uint32_t rate, uint32_t latencyFrames);
  // On the audio thread, once per buffer switch (also a skipped one): no allocation, no lock.
  void addBuffer(uint32_t frames);
  // Zeroes time and fills rate, position and system time; a last rate that differs (or is not a number) is
  // replaced by the rate, with kSampleRateChanged and a log line.
  void fillAsioTime(ASIOTime* time, double* lastRate) const;
  // The low 32 bits of the frames since the last reset.
  uint32_t samplePosition() const { return static_cast<uint32_t>(muSamplePosition); }

  // Adds (x, y) to fit and answers the fitted y at x.
  static uint64_t fitLine(LineFit& fit, uint64_t x, uint64_t y);

  uint32_t timerPeriod() const { return muTimerPeriod; }
  uint64_t rate() const { return muRate; }
  uint64_t latencyFrames() const { return muLatencyFrames; }
  uint64_t latencyNanoseconds() const { return muLatencyNs; }
  int32_t state() const { return miState; }
  const LineFit& fitA() const { return mFitA; }
  const LineFit& fitB() const { return mFitB; }
  // The answer for the current buffer: the position after it and its system time in nanoseconds.
  uint64_t bufferPosition() const { return muAnswerPosition.load(std::memory_order_acquire); }
  int64_t systemTime() const { return miAnswerTime.load(std::memory_order_acquire); }

 private:
  // timeGetTime in nanoseconds, carried on past its 32-bit wrap.
  uint64_t nowNanoseconds();

  uint32_t muTimerPeriod;
  uint64_t muLatencyFrames = 0;
  uint64_t muRate = 0;
  uint64_t muSamplePosition = 0;
  LineFit mFitA{};
  LineFit mFitB{};
  int32_t miState = 0;
  uint32_t muWindow = 0;
  uint64_t muLatencyNs = 0;
  DWORD muLastTick;
  uint64_t muMilliseconds;
  // Published for host threads.
  std::atomic<uint64_t> muAnswerPosition{0};
  std::atomic<int64_t> miAnswerTime{0};
};
