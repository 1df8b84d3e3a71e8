/*
 * Pins down the frame counts and fixed-point rates of the device clock, with bus time given in
 * microframes, 8000 to the second, and the exact multiply-and-divide declared beside it.
 */
#include "hardware/DeviceClock.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using hardware::DeviceClock;
using hardware::mulDivFloor;

TEST(DeviceClock, MulDivIsExactBeyondSixtyFourBitProducts) {
  EXPECT_EQ(mulDivFloor(7, 3, 2), 10u);
  constexpr ULONG64 big = ULONG64{1} << 40;
  EXPECT_EQ(mulDivFloor(big, big, big), big);
  // The maximum is 4q + 3, so three quarters of it is 3q + 9/4, rounded down to 3q + 2.
  EXPECT_EQ(mulDivFloor(std::numeric_limits<ULONG64>::max(), 3, 4), std::numeric_limits<ULONG64>::max() / 4 * 3 + 2);
}

TEST(DeviceClock, CountsFollowTheRateAndItsOffset) {
  const DeviceClock exact(44100, 0);
  EXPECT_EQ(exact.framesBefore(8000), 44100u);
  EXPECT_EQ(exact.framesIn(0, 8 * 10), 441u);
  // 1000 seconds make 48,000,000 frames, and 100 ppm adds or takes 4800.
  EXPECT_EQ(DeviceClock(48000, 100).framesBefore(8000 * 1000), 48004800u);
  EXPECT_EQ(DeviceClock(48000, -100).framesBefore(8000 * 1000), 47995200u);
  // Far into the bus's 32-bit frame numbers the count stays exact.
  const ULONG64 lastFrame = ULONG64{0xFFFFFFFF} * 8;
  EXPECT_EQ(DeviceClock(192000, 0).framesBefore(lastFrame), ULONG64{0xFFFFFFFF} * 192);
}

TEST(DeviceClock, OffsetIsClampedAndFixedRatesRoundDown) {
  EXPECT_EQ(DeviceClock(48000, 5'000'000).ppm(), DeviceClock::kMostPpm);
  EXPECT_EQ(DeviceClock(48000, -5'000'000).ppm(), -DeviceClock::kMostPpm);
  EXPECT_EQ(DeviceClock(44100, 0).fixedRate(1000, 14), 722534u);  // 44.1 x 2^14 = 722534.4
  EXPECT_EQ(DeviceClock(48000, 0).fixedRate(8000, 16), 6u << 16);
  // 44.10441 x 2^14 = 722606.65, rounded down.
  EXPECT_EQ(DeviceClock(44100, 100).fixedRate(1000, 14), 722606u);
}

}  // namespace
