/*
 * Checks how a bus clock turns machine ticks into frame indexes, microframes and 32-bit frame
 * numbers, and that a host controller counts the same way. The first tests question a BusClock
 * built from an origin and a first frame number. The controller tests move the machine clock by
 * hand and read the current frame after each step.
 */
#include "usb/BusClock.h"

#include <gtest/gtest.h>

#include "HostTestSupport.h"

namespace {

using usb::BusClock;
using usbtest::kFrame;
using usbtest::Recorder;

TEST(BusClock, CountsFramesAndMicroframesFromItsOrigin) {
  const BusClock clock(5 * kFrame + 300, 100);
  struct Case {
    machine::Ticks time;
    LONG64 index;
    UCHAR microframe;
  };
  // The last two rows lie before the origin. One tick before it is microframe 7 of frame -1, so
  // the division has to round down and not towards zero.
  const Case cases[] = {{5 * kFrame + 300, 0, 0},
                        {5 * kFrame + 300 + BusClock::kMicroframeTicks - 1, 0, 0},
                        {5 * kFrame + 300 + BusClock::kMicroframeTicks, 0, 1},
                        {6 * kFrame + 299, 0, 7},
                        {6 * kFrame + 300, 1, 0},
                        {5 * kFrame + 299, -1, 7},
                        {3 * kFrame + 300, -2, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(clock.frameIndexAt(c.time), c.index) << c.time;
    EXPECT_EQ(clock.microframeAt(c.time), c.microframe) << c.time;
  }
  // Index 3 starts three frames after the origin, 5 + 3 = 8; index -1 has the number 100 - 1 = 99.
  EXPECT_EQ(clock.frameStart(3), 8 * kFrame + 300);
  EXPECT_EQ(clock.frameNumber(-1), 99u);
}

TEST(BusClock, FrameNumbersWrapAndMapBackToTheNearestIndex) {
  const BusClock clock(0, 0xFFFFFFFE);
  EXPECT_EQ(clock.frameNumber(1), 0xFFFFFFFFu);
  EXPECT_EQ(clock.frameNumber(2), 0u);
  // Index 0 has the number 0xFFFFFFFE, so number 3 is reached five frames later, across the wrap.
  // 0xFFFFFFF0 lies 14 below the first number, and -14 is nearer to index 2 than the index one
  // full wrap later.
  EXPECT_EQ(clock.indexOfNumber(3, 0), 5);
  EXPECT_EQ(clock.indexOfNumber(0xFFFFFFF0, 2), -14);
}

struct SpeedCase {
  hardware::UsbSpeed speed;
  UCHAR microframes[4];
};

TEST(HostControllerFrames, FollowTheMachineClockAtBothSpeeds) {
  machine::ScopedClockMode virtualTime(machine::ClockMode::Virtual);
  const SpeedCase cases[] = {{hardware::UsbSpeed::full, {0, 0, 0, 0}}, {hardware::UsbSpeed::high, {0, 1, 2, 7}}};
  for (const SpeedCase& c : cases) {
    usb::HostController controller(usb::HostController::Options{c.speed, 0xFFFFFFFF, 1});
    EXPECT_EQ(controller.currentFrame(), 0xFFFFFFFFu);
    EXPECT_EQ(controller.currentMicroframe(), c.microframes[0]);
    machine::Clock::advance(BusClock::kMicroframeTicks);
    EXPECT_EQ(controller.currentMicroframe(), c.microframes[1]);
    machine::Clock::advance(BusClock::kMicroframeTicks);
    EXPECT_EQ(controller.currentMicroframe(), c.microframes[2]);
    // 1 + 1 + 5 = 7 microframes have passed, still the same frame; the eighth starts the next one,
    // whose number wraps to 0.
    machine::Clock::advance(5 * BusClock::kMicroframeTicks);
    EXPECT_EQ(controller.currentMicroframe(), c.microframes[3]);
    EXPECT_EQ(controller.currentFrame(), 0xFFFFFFFFu);
    machine::Clock::advance(BusClock::kMicroframeTicks);
    EXPECT_EQ(controller.currentFrame(), 0u);
    machine::Clock::advance(250 * kFrame);
    EXPECT_EQ(controller.currentFrame(), 250u);
  }
}

TEST(HostControllerFrames, GetCurrentFrameNumberAnswersTheBusFrame) {
  usbtest::HostTest host(hardware::UsbSpeed::high, 4000);
  machine::Clock::advance(17 * kFrame + 5);
  URB urb{};
  UsbBuildGetCurrentFrameNumberRequest(&urb);
  Recorder recorder;
  EXPECT_EQ(host.submit(urb, recorder), STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  // 4000 + 17 whole frames; the 5 extra ticks do not count.
  EXPECT_EQ(urb.UrbGetCurrentFrameNumber.FrameNumber, 4017u);
  EXPECT_EQ(urb.UrbGetCurrentFrameNumber.FrameNumber, host.controller().currentFrame());
}

}  // namespace
