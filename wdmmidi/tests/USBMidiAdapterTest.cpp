// The adapter on its MIDI child: registration, start and detach, and the routing of received bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "MidiAdapterFixture.h"
#include "machine/LogSink.h"
#include "testing/MachineThreads.h"

namespace miditest {
namespace {

using Bytes = std::vector<UCHAR>;

// Keeps just the bytes of the events, so that comparisons do not depend on their other fields.
std::vector<Bytes> bytesOf(const std::vector<ks::MidiServicePin::Received>& events) {
  std::vector<Bytes> out;
  for (const ks::MidiServicePin::Received& event : events) {
    out.push_back(event.bytes);
  }
  return out;
}

class USBMidiAdapterTest : public MidiAdapterFixture {};

TEST_F(USBMidiAdapterTest, RegistersItsEntriesAndTellsTheChildItStarted) {
  const MidiRegistrationRecord record = mChild.record();
  EXPECT_NE(record.mpSelf, nullptr);
  EXPECT_NE(record.mpContext, nullptr);
  EXPECT_EQ(record.mVersion, kMidiInterfaceVersion);
  EXPECT_NE(record.mpNotify, nullptr);
  EXPECT_NE(record.mpInput8, nullptr);
  EXPECT_NE(record.mpInput4, nullptr);
  EXPECT_NE(record.mpInput1, nullptr);
  EXPECT_NE(record.mpPacketInput, nullptr);
  // The fixture has already started the device, so the start message must be the sole operation so
  // far.
  EXPECT_EQ(mChild.operations(), std::vector<ULONG>{kMidiOpStarted});
}

TEST_F(USBMidiAdapterTest, TheLoadBannerCarriesTheBuildDateAndTime) {
  const std::string log = machine::LogSink::instance().text();
  std::smatch banner;
  // The day may be padded with a space, as the compiler's __DATE__ macro writes it, hence the
  // class that admits a blank before the last digit.
  ASSERT_TRUE(
      std::regex_search(log, banner,
                        std::regex("LOAD DriverEntry \\(MIDI\\) 2\\.9\\.93\\.1 built:([A-Z][a-z]{2} [ 0-9][0-9] "
                                   "[0-9]{4}) - ([0-9]{2}:[0-9]{2}:[0-9]{2})\n")))
      << log;
  EXPECT_NE(banner[1].str() + " " + banner[2].str(), "Apr  1 2019 20:48:16") << "the build's, not tarvusb's fixed one";
}

TEST_F(USBMidiAdapterTest, DetachedAdapterWritesNothingMore) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  // Detaches without removing the device, so the pin stays open and can still be sent to.
  mChild.notifyDetach();
  EXPECT_EQ(mChild.operations().back(), static_cast<ULONG>(kMidiOpDetach));
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  // The pin accepts the note even though the child is gone; the sleep then gives the render stream
  // time to write, if it were going to.
  EXPECT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  sleepMs(50);
  EXPECT_TRUE(mChild.written(0).empty());
  // The detach operation made the child clear its copy of the record.
  EXPECT_EQ(mChild.record().mpContext, nullptr);
}

TEST_F(USBMidiAdapterTest, PacketsAreParsedByCodeIndexAndRoutedByCable) {
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  // Cable 0: two note-ons; cable 1 reaches no stream (only port 0 is linked).
  mChild.inputPackets({0x09, 0x90, 0x3C, 0x7F, 0x09, 0x90, 0x3E, 0x7F, 0x19, 0x91, 0x40, 0x7F});
  EXPECT_EQ(bytesOf(waitReceived(capture, 2)), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x7F}}));
}

TEST_F(USBMidiAdapterTest, FillerBytesOfTheZvReadsAreDropped) {
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  // The message fills three of the eight bytes and 0xFD pads the rest; the filler must neither
  // reach the pin nor disturb the note.
  mChild.input8({0x90, 0x3C, 0x7F, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD});
  // Waiting before the next input fixes the order of the expected list, whose last entry is a
  // realtime byte.
  waitReceived(capture, 1);
  mChild.input4({0xC5, 0x10, 0xFD, 0xFD});
  waitReceived(capture, 2);
  mChild.input1(0xFD);
  mChild.input1(0xF8);
  EXPECT_EQ(bytesOf(waitReceived(capture, 3)), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xC5, 0x10}, {0xF8}}));
  // The group comes from the low nibble of 0xC5.
  EXPECT_EQ(capture->received()[1].channelGroup, 5);
}

TEST_F(USBMidiAdapterTest, StoppedStreamReceivesNothing) {
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  ASSERT_EQ(capture->setState(KSSTATE_STOP), STATUS_SUCCESS);
  mChild.inputPackets({0x09, 0x90, 0x3C, 0x7F});
  // Gives a late delivery time to show up before the list is checked for being empty.
  sleepMs(20);
  EXPECT_TRUE(capture->received().empty());
}

TEST_F(USBMidiAdapterTest, TwoInputPathsAtOnceKeepEachMessageWhole) {
  ks::MidiServicePin* capture = openRunning(kCapturePin);
  constexpr int kNotes = 200;
  auto completions = [this](UCHAR status) {
    return [this, status]() -> std::uint32_t {
      for (int i = 0; i < kNotes; ++i) {
        // The running number is split over the two data bytes, 7 bits each, because data bytes
        // stay below 0x80: i = 130 becomes 0x02 and 0x01. The status byte tells which thread sent
        // it.
        mChild.inputPackets({0x09, status, static_cast<UCHAR>(i & 0x7F), static_cast<UCHAR>(i >> 7)});
      }
      return 0;
    };
  };
  auto first = testkit::startMachineThread(completions(0x90));
  auto second = testkit::startMachineThread(completions(0x91));
  testkit::join(*first);
  testkit::join(*second);
  const std::vector<ks::MidiServicePin::Received> events = waitReceived(capture, 2 * kNotes);
  ASSERT_EQ(events.size(), 2u * kNotes);
  // The next number expected from each thread. The two sequences may interleave freely, but within
  // one thread the numbers must rise without gaps; a mixed-up message would fail the size, status
  // or number check.
  int next[2] = {0, 0};
  for (const ks::MidiServicePin::Received& event : events) {
    ASSERT_EQ(event.bytes.size(), 3u);
    const int path = event.bytes[0] - 0x90;
    ASSERT_TRUE(path == 0 || path == 1);
    EXPECT_EQ(event.bytes[1] | (event.bytes[2] << 7), next[path]++);
  }
}

class RefusedRegistrationTest : public MidiAdapterFixture {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which starts the adapter and thereby registers it. That
    // SetUp also asserts a successful start, so a refused registration must not fail the device.
    mChild.refuseRegistration();
    MidiAdapterFixture::SetUp();
  }
};

// The unload at tear-down proves that the adapter, its request and its device reference went.
TEST_F(RefusedRegistrationTest, SubdeviceStaysAndNoOutputIsWritten) {
  ks::MidiServicePin* render = openRunning(kRenderPin);
  const UCHAR note[] = {0x90, 0x3C, 0x7F};
  EXPECT_EQ(render->send(note, 3, 0), STATUS_SUCCESS);
  sleepMs(50);
  EXPECT_TRUE(mChild.written(0).empty());
  // Not even the start message is sent when the child refused.
  EXPECT_TRUE(mChild.operations().empty());
}

}  // namespace
}  // namespace miditest
