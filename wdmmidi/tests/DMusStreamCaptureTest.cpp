// Capture streams: received bytes parsed into events for the sink, time-stamped with the master clock.
#include <gtest/gtest.h>

#include "MidiAdapterFixture.h"

namespace miditest {
namespace {

using Bytes = std::vector<UCHAR>;

class DMusStreamCaptureTest : public MidiAdapterFixture {};

TEST_F(DMusStreamCaptureTest, EventsCarryGroupAndClockTime) {
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  const machine::Ticks before = now();
  // Cable 0, code index 9: the three bytes after the header are the message.
  mChild.inputPackets({0x09, 0x93, 0x3C, 0x7F});
  sleepMs(5);
  // Three packets on cable 0: a note, then a SysEx split over code indexes 4 and 7 with three
  // bytes each. The SysEx F0 41 10 42 12 F7 arrives as the three events F0, 41 10 42 and 12 F7.
  mChild.inputPackets({0x09, 0x93, 0x3E, 0x7F, 0x04, 0xF0, 0x41, 0x10, 0x07, 0x42, 0x12, 0xF7});
  const std::vector<ks::MidiServicePin::Received> events = waitReceived(capture, 5);
  ASSERT_EQ(events.size(), 5u);
  const std::vector<Bytes> expected = {
      {0x93, 0x3C, 0x7F}, {0x93, 0x3E, 0x7F}, {0xF0}, {0x41, 0x10, 0x42}, {0x12, 0xF7}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].bytes, expected[i]) << i;
  }
  // The group follows the low nibble of the status byte, 3 for 0x93, while the SysEx start has
  // group 0.
  EXPECT_EQ(events[0].channelGroup, 3);
  EXPECT_EQ(events[2].channelGroup, 0);
  EXPECT_GE(events[0].time, static_cast<REFERENCE_TIME>(before));
  // The sleep between the two inputs sets the least distance between their time stamps.
  EXPECT_GE(events[1].time - events[0].time, 5 * testkit::kTicksPerMs);
  EXPECT_EQ(mService.outstandingEvents(), 0u);
}

// Both streams sit in the same port's slot, and one packet has to reach each of them.
TEST_F(DMusStreamCaptureTest, EveryRunningCaptureStreamGetsTheBytes) {
  ks::MidiServicePin* first = openRunning(kCapturePin);
  ks::MidiServicePin* second = openRunning(kCapturePin);
  mChild.inputPackets({0x0B, 0xB0, 0x07, 0x64});
  EXPECT_EQ(waitReceived(first, 1).size(), 1u);
  EXPECT_EQ(waitReceived(second, 1).size(), 1u);
}

}  // namespace
}  // namespace miditest
