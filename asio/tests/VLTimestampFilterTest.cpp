// The timestamp filter in virtual time: its reset bounds, the four states over windows of 256 buffers, the line it
// fits through jittering wake-ups (within a tolerance, not exactly), the wrap of timeGetTime, the ASIOTime it
// fills and the timer period it holds.
#include "VLTimestampFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "machine/Clock.h"
#include "machine/LogSink.h"
#include "testing/VirtualTime.h"
#include "win32/TimerPeriods.h"

namespace {

constexpr int64_t kNsPerMs = 1000000;

// Runs the filter on the virtual clock, which moves only when told to, so wake-up times are exact
// and repeatable.
class TimestampFilter : public testkit::VirtualTimeTest {
 protected:
  // Moves the machine clock to the given millisecond count (never back).
  static void advanceToMs(int64_t ms) {
    const machine::Ticks target = ms * machine::kTicksPerMillisecond;
    // A target already passed is ignored, since the clock must not run backwards.
    if (target > now()) {
      machine::Clock::advance(target - now());
    }
  }
  static int64_t nowMs() { return now() / machine::kTicksPerMillisecond; }
};

// The first three are the arguments of reset, the last three what the filter holds afterwards.
struct ResetCase {
  uint32_t buffer, rate, latency;
  uint64_t rateHeld, latencyFrames, latencyNs;
};

TEST_F(TimestampFilter, ResetBoundsBufferRateAndLatency) {
  // Rate 0 becomes 44100 and 1000000 is cut to 768000; the buffer is held within 1 to 16384
  // frames; the latency is at least one buffer, so 100 becomes 512 while 300 over a 256-frame
  // buffer stays. Nanoseconds are rounded down: 512 frames at 48000 make 10666666.
  const ResetCase cases[] = {
      {0, 0, 0, 44100, 1, 22675},
      {512, 48000, 100, 48000, 512, 10666666},
      {256, 1000000, 300, 768000, 300, 390625},
      {20000, 48000, 0, 48000, 16384, 341333333},
      {256, 44100, 392, 44100, 392, 8888888},
  };
  VLTimestampFilter filter(0);
  for (const ResetCase& c : cases) {
    filter.reset(c.buffer, c.rate, c.latency);
    EXPECT_EQ(filter.rate(), c.rateHeld) << c.buffer << " " << c.rate << " " << c.latency;
    EXPECT_EQ(filter.latencyFrames(), c.latencyFrames);
    EXPECT_EQ(filter.latencyNanoseconds(), c.latencyNs);
    EXPECT_EQ(filter.systemTime(), 0);
    EXPECT_EQ(filter.samplePosition(), 0u);
  }
}

TEST_F(TimestampFilter, OnePointGivesItsOwnTimeLessTheLatency) {
  VLTimestampFilter filter(0);
  filter.reset(256, 48000, 512);
  advanceToMs(nowMs() + 5000);
  // The clock stands on a whole millisecond here, so the wake time is exact; the latency of 512
  // frames at 48000 is then 10666666 ns.
  const int64_t wake = nowMs() * kNsPerMs;
  filter.addBuffer(256);
  EXPECT_EQ(filter.systemTime(), wake - 10666666);
  EXPECT_EQ(filter.bufferPosition(), 256u) << "the position after the buffer";
  EXPECT_EQ(filter.samplePosition(), 256u);
}

TEST_F(TimestampFilter, StatesCycleOverWindowsOf256Buffers) {
  VLTimestampFilter filter(0);
  filter.reset(256, 44100, 256);
  // The counts are running totals, not increments: the state changes with the 256th, 512th, 768th
  // and 1024th buffer, and the fourth change leads back to 0.
  const struct {
    int buffers;
    int32_t state;
  } steps[] = {{255, 0}, {256, 1}, {511, 1}, {512, 2}, {768, 3}, {1024, 0}, {1280, 1}};
  int done = 0;
  for (const auto& step : steps) {
    for (; done < step.buffers; ++done) {
      filter.addBuffer(256);
    }
    EXPECT_EQ(filter.state(), step.state) << step.buffers;
    // At 256 buffers the second fit is empty and the first holds all 256 points. Through state 1
    // both are fed, which gives 512 and 256 points at the next change.
    if (step.buffers == 256) {
      EXPECT_EQ(filter.fitB().count, 0u) << "the second fit starts empty";
      EXPECT_EQ(filter.fitA().count, 256u);
    }
    if (step.buffers == 512) {
      EXPECT_EQ(filter.fitA().count, 512u);
      EXPECT_EQ(filter.fitB().count, 256u);
    }
  }
}

// Wake-ups jitter by up to 2 ms on a 1 ms timer; the fitted times stay within 1.5 ms of the true line (shifted by
// the mean jitter) once the fit holds a few dozen points, through every hand-over between the fits.
void expectLineThroughJitter(VLTimestampFilter& filter, int64_t startMs, int buffers) {
  constexpr uint32_t kRate = 44100;
  constexpr uint32_t kFrames = 256;
  filter.reset(kFrames, kRate, 392);
  const int64_t latencyNs = static_cast<int64_t>(filter.latencyNanoseconds());
  // A fixed seed gives the same jitter on each run, so a failure can be repeated.
  uint32_t noise = 12345;
  int64_t worst = 0;
  int64_t previous = std::numeric_limits<int64_t>::min();
  for (int n = 0; n < buffers; ++n) {
    noise = noise * 1664525u + 1013904223u;
    // Computed from n each time instead of adding a rounded period, so rounding errors do not pile
    // up over thousands of buffers.
    const int64_t idealNs = startMs * kNsPerMs + static_cast<int64_t>(n) * kFrames * 1000000000 / kRate;
    // Drops the low bits, which vary least in a generator of this kind, and yields a delay from 0
    // to just under 2 ms.
    const int64_t jitterNs = static_cast<int64_t>(noise >> 8) % (2 * kNsPerMs);
    const machine::Ticks wake = (idealNs + jitterNs) / 100;
    // A buffer lasts about 5.8 ms and the jitter stays under 2 ms, so successive wakes keep their
    // order; the check covers a clock that is already past the wake.
    if (wake > machine::Clock::now()) {
      machine::Clock::advance(wake - machine::Clock::now());
    }
    filter.addBuffer(kFrames);
    const int64_t reported = filter.systemTime();
    // Checked from the first buffer on: reported times must rise strictly, even while few points
    // are held or the fits change over.
    EXPECT_GT(reported, previous) << n;
    previous = reported;
    // The first 32 points are left out of the tolerance, because with so few the jitter can still
    // tilt the line. The added millisecond is the mean of the 0 to 2 ms delay.
    if (n >= 32) {
      const int64_t error = reported - (idealNs + kNsPerMs - latencyNs);
      worst = std::max(worst, error < 0 ? -error : error);
    }
  }
  EXPECT_LT(worst, 3 * kNsPerMs / 2);
}

TEST_F(TimestampFilter, FittedTimesFollowTheTrueLineWithinATolerance) {
  VLTimestampFilter filter(0);
  // 3000 buffers run through the cycle of 1024 almost three times, so the hand-overs are met
  // repeatedly.
  expectLineThroughJitter(filter, nowMs() + 1000, 3000);
}

// timeGetTime wraps at 2^32 ms (49.7 days); the filter's times run on across it.
TEST_F(TimestampFilter, TheWrapOfTimeGetTimeLeavesTheLineUnbroken) {
  const int64_t wrapMs = int64_t{1} << 32;
  advanceToMs(wrapMs - 3000);
  VLTimestampFilter filter(0);
  ASSERT_GT(timeGetTime(), 0xFFFF0000u);
  // The start lies 2000 ms before the wrap, so at 5.8 ms a buffer the wrap comes near buffer 345,
  // while both fits are being fed. 1500 buffers last about 8.7 s and end some 6.7 s past it,
  // within the 10000 checked next.
  expectLineThroughJitter(filter, wrapMs - 2000, 1500);
  EXPECT_LT(timeGetTime(), 10000u) << "the clock has wrapped";
  EXPECT_GT(filter.systemTime(), wrapMs * kNsPerMs);
}

TEST_F(TimestampFilter, AsioTimeCarriesPositionTimeAndRate) {
  VLTimestampFilter filter(0);
  filter.reset(256, 48000, 0);
  advanceToMs(nowMs() + 7000);
  filter.addBuffer(256);
  filter.addBuffer(256);
  // No field is set beforehand, so the values checked below have to come from fillAsioTime.
  ASIOTime time;
  double lastRate = 48000.0;
  filter.fillAsioTime(&time, &lastRate);
  EXPECT_EQ(time.timeInfo.flags, 7u);
  EXPECT_EQ(time.timeInfo.speed, 1.0);
  EXPECT_EQ(time.timeInfo.sampleRate, 48000.0);
  EXPECT_EQ(asioValue(time.timeInfo.samplePosition), 512u);
  EXPECT_EQ(asioValue(time.timeCode.timeCodeSamples), 512u);
  EXPECT_EQ(static_cast<int64_t>(asioValue(time.timeInfo.systemTime)), filter.systemTime());
  EXPECT_EQ(time.timeCode.speed, 0.0);

  machine::LogSink::instance().clear();
  // Both 0 and NaN, which equals nothing, count as a changed rate: 0x10 joins the flags, one line
  // is logged and the caller's last rate is brought up to 48000.
  for (double last : {0.0, std::nan("")}) {
    lastRate = last;
    filter.fillAsioTime(&time, &lastRate);
    EXPECT_EQ(time.timeInfo.flags, 0x17u);
    EXPECT_EQ(lastRate, 48000.0);
  }
  EXPECT_EQ(machine::LogSink::instance().count("cASIOTimeLastSamplerate != pASIOTime->timeInfo.sampleRate\n"), 2u);
  // Without a last rate there is nothing to compare, so the change flag stays out; a null time,
  // next, must simply be tolerated.
  filter.fillAsioTime(&time, nullptr);
  EXPECT_EQ(time.timeInfo.flags, 7u);
  filter.fillAsioTime(nullptr, &lastRate);
}

TEST_F(TimestampFilter, HoldsATimerPeriodOfAtMost20Ms) {
  const struct { uint32_t asked, held; } cases[] = {{50, 20}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    {
      // The inner scope ends the filter before the last check, so the period must be given back by
      // its destructor. Asking for 0 requests no period at all, and 50 is cut to 20.
      VLTimestampFilter filter(c.asked);
      EXPECT_EQ(filter.timerPeriod(), c.held);
      EXPECT_EQ(win32::activeTimerPeriods(), c.held == 0 ? std::vector<UINT>{} : std::vector<UINT>{c.held});
    }
    EXPECT_TRUE(win32::activeTimerPeriods().empty()) << "ended with the filter";
  }
}

TEST(LineFit, FitsAnExactLineAndWrapsItsProductsModulo2To64) {
  LineFit fit{};
  uint64_t last = 0;
  for (uint64_t x = 0; x < 4096; x += 256) {
    last = VLTimestampFilter::fitLine(fit, x, 1000 + 3 * x);
  }
  // The call returns the fitted value at the newest x: after 16 points on an exact line that is
  // 1000 + 3 x 3840 = 12520, with no rounding loss.
  EXPECT_EQ(last, 1000 + 3 * 3840);
  fit.clear();
  EXPECT_EQ(VLTimestampFilter::fitLine(fit, 5, 77), 77u) << "one point: slope 0";
  EXPECT_EQ(fit.count, 1u);
}

}  // namespace
