/*
 * Smooths the millisecond arrival times of audio buffers into a steady system time for each sample
 * position. addBuffer feeds running line fits of time over position and publishes the result
 * through two atomics, from which fillAsioTime builds the host's record. Two fits take turns, so
 * old timing is dropped without a gap. reset starts the position and fits afresh, while the clock
 * runs on.
 */
#include "VLTimestampFilter.h"

#include <cstring>

#include "win32/DebugOutput.h"

namespace {

constexpr uint32_t kLongestTimerPeriod = 20;
constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kHighestRate = 768000;
constexpr uint32_t kLargestBuffer = 16384;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

}  // namespace

VLTimestampFilter::VLTimestampFilter(uint32_t timerPeriodMs)
    : muTimerPeriod(timerPeriodMs > kLongestTimerPeriod ? kLongestTimerPeriod : timerPeriodMs) {
  if (muTimerPeriod != 0 && timeBeginPeriod(muTimerPeriod) != TIMERR_NOERROR) {
    // Zero marks that no period is held, so the destructor calls timeEndPeriod only for a request
    // that succeeded, with the same value.
    muTimerPeriod = 0;
  }
  muLastTick = timeGetTime();
  muMilliseconds = muLastTick;
  reset(256, kDefaultRate, 256);
}

VLTimestampFilter::~VLTimestampFilter() {
  if (muTimerPeriod != 0) {
    timeEndPeriod(muTimerPeriod);
  }
}

void VLTimestampFilter::reset(uint32_t bufferFrames, uint32_t rate, uint32_t latencyFrames) {
  muRate = rate == 0 ? kDefaultRate : rate > kHighestRate ? kHighestRate : rate;
  const uint32_t buffer = bufferFrames < 1 ? 1 : bufferFrames > kLargestBuffer ? kLargestBuffer : bufferFrames;
  muLatencyFrames = latencyFrames < buffer ? buffer : latencyFrames;
  muSamplePosition = 0;
  // The 64-bit constant keeps the product from overflowing: 512 frames at 48000 give 10666666 ns,
  // cut to a whole number.
  muLatencyNs = muLatencyFrames * kNanosecondsPerSecond / muRate;
  mFitA.clear();
  mFitB.clear();
  miState = 0;
  muWindow = 0;
  muAnswerPosition.store(0, std::memory_order_release);
  miAnswerTime.store(0, std::memory_order_release);
}

uint64_t VLTimestampFilter::nowNanoseconds() {
  const DWORD tick = timeGetTime();
  // The 32-bit difference survives the tick's wrap after about 49.7 days: from 0xFFFFFFF0 to 0x10
  // is 32 ms.
  muMilliseconds += static_cast<DWORD>(tick - muLastTick);
  muLastTick = tick;
  return muMilliseconds * kNanosecondsPerMillisecond;
}

// Returns the line's time at x. Earlier deviations are not recomputed as the means move, so the
// slope approximates least squares. Points (10, 100), (20, 300) and (30, 400) give a slope of 1840
// / 125 = 14 and a result of 266 - 280 + 420 = 406; the unsigned wrap in between cancels out.
uint64_t VLTimestampFilter::fitLine(LineFit& fit, uint64_t x, uint64_t y) {
  fit.count += 1;
  fit.sumX += x;
  fit.meanX = fit.sumX / fit.count;
  fit.sumY += y;
  fit.meanY = fit.sumY / fit.count;
  const uint64_t dx = x - fit.meanX;
  const uint64_t dy = y - fit.meanY;
  fit.sumDxDy += dx * dy;
  fit.sumDxDx += dx * dx;
  const uint64_t slope = fit.sumDxDx == 0 ? 0 : fit.sumDxDy / fit.sumDxDx;
  return fit.meanY - slope * fit.meanX + slope * x;
}

// States 0 and 1 answer from mFitA, 2 and 3 from mFitB; in 1 and 3 the other fit warms up. After
// the first round the answering fit therefore holds more than one and at most three windows of
// buffers.
void VLTimestampFilter::addBuffer(uint32_t frames) {
  muSamplePosition += frames;
  const uint64_t position = muSamplePosition;
  muWindow += 1;
  const uint64_t now = nowNanoseconds();
  uint64_t answer = 0;
  const bool windowFull = muWindow == kWindowBuffers;
  switch (miState) {
    case 0:
      answer = fitLine(mFitA, position, now);
      if (windowFull) {
        mFitB.clear();
        muWindow = 0;
        miState = 1;
      }
      break;
    case 1:
      answer = fitLine(mFitA, position, now);
      fitLine(mFitB, position, now);
      if (windowFull) {
        muWindow = 0;
        miState = 2;
      }
      break;
    case 2:
      answer = fitLine(mFitB, position, now);
      if (windowFull) {
        mFitA.clear();
        muWindow = 0;
        miState = 3;
      }
      break;
    case 3:
      answer = fitLine(mFitB, position, now);
      fitLine(mFitA, position, now);
      if (windowFull) {
        muWindow = 0;
        miState = 0;
      }
      break;
    default:
      miState = 0;
      muWindow = 1;
      mFitA.clear();
      answer = fitLine(mFitA, position, now);
      break;
  }
  // Stored before the position, so a reader that loads the position with acquire order and then
  // the time gets a time at least as new.
  miAnswerTime.store(static_cast<int64_t>(answer - muLatencyNs), std::memory_order_release);
  muAnswerPosition.store(position, std::memory_order_release);
}

void VLTimestampFilter::fillAsioTime(ASIOTime* time, double* lastRate) const {
  if (time == nullptr) {
    return;
  }
  std::memset(time, 0, sizeof(*time));
  const auto rate = static_cast<double>(muRate);
  time->timeInfo.speed = 1.0;
  time->timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  time->timeInfo.sampleRate = rate;
  // Written as a negated equality so that a NaN in lastRate also counts as a change.
  if (lastRate != nullptr && !(*lastRate == rate)) {
    OutputDebugStringA("cASIOTimeLastSamplerate != pASIOTime->timeInfo.sampleRate\n");
    *lastRate = rate;
    time->timeInfo.flags |= kSampleRateChanged;
  }
  const uint64_t position = bufferPosition();
  time->timeInfo.samplePosition = asioSamples(position);
  time->timeInfo.systemTime = asioSamples(static_cast<uint64_t>(systemTime()));
  time->timeCode.timeCodeSamples = asioSamples(position);
}
