/*
 * Injects faults into the simulated isochronous streams and checks that each one alters just the
 * packets it names. The run method plays the host: it asks for audio and feedback packets over a
 * range of frames and files bytes and outcomes under endpoint, frame and microframe, which the
 * first test compares with a table of expected hits. Faults have to be injected before the frames
 * they name are run, since a fault whose frame has passed is counted as missed.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "IsoStreamsFixture.h"
#include "hardware/HeaderedPacket.h"

namespace {

using namespace isotest;

using Where = std::tuple<UCHAR, ULONG, UCHAR>;  // endpoint, frame, microframe

class IsoFaultsTest : public IsoStreamsFixture {
 protected:
  void SetUp() override {
    build(FamilyKey::classCompliant2, 1, {{1, 1}, {2, 1}});
    streams->setRate(48000);
    // Packed 24-bit samples rather than the alternates' 4-byte slots.
    for (const UCHAR address : {kAudioOut, kAudioIn}) {
      // Two channels of 3 bytes make a 6-byte frame, the factor behind the packet sizes expected
      // below. At 48 kHz a microframe carries 6 frames, so 36 bytes.
      streams->setFormat(address, {2, 3, SampleOrder::littleEndian});
    }
  }

  // Every packet of frames [first, last]: audio IN and OUT each microframe, feedback each frame.
  void run(ULONG first, ULONG last) {
    for (ULONG frame = first; frame <= last; ++frame) {
      for (UCHAR microframe = 0; microframe < 8; ++microframe) {
        input[{kAudioIn, frame, microframe}] = in(kAudioIn, frame, microframe);
        outcomes[{kAudioIn, frame, microframe}] = lastOutcome;
        outcomes[{kAudioOut, frame, microframe}] = out(kAudioOut, frame, microframe, Bytes(36, 1)).outcome;
      }
      input[{kFeedback, frame, 0}] = in(kFeedback, frame);
      outcomes[{kFeedback, frame, 0}] = lastOutcome;
    }
  }

  std::map<Where, Bytes> input;
  std::map<Where, EndpointOutcome> outcomes;
};

TEST_F(IsoFaultsTest, EachFaultMeetsItsOwnPacketOnce) {
  // After the kind come its value and the number of packets hit in a row. The last fault takes 3
  // packets from 57.6, so it runs over the frame boundary through 57.7 to 58.0, and eight faults
  // give ten hits.
  const IsoFault faults[] = {
      {kAudioIn, 50, 2, IsoFaultKind::frames, 30},         {kAudioIn, 51, 0, IsoFaultKind::cutBytes, 1},
      {kAudioIn, 52, 4, IsoFaultKind::notResponding},      {kAudioIn, 53, 1, IsoFaultKind::empty},
      {kFeedback, 54, 0, IsoFaultKind::feedbackValue, 99}, {kFeedback, 55, 0, IsoFaultKind::feedbackLength, 4},
      {kAudioOut, 56, 3, IsoFaultKind::notResponding},     {kAudioIn, 57, 6, IsoFaultKind::notResponding, 0, 3},
  };
  for (const IsoFault& fault : faults) {
    streams->inject(fault);
  }
  // One frame more on either side of the faults at 50 to 58 shows that the packets around them are
  // unaffected.
  run(49, 59);

  const std::map<Where, IsoFaultKind> hit{
      {{kAudioIn, 50, 2}, IsoFaultKind::frames},         {{kAudioIn, 51, 0}, IsoFaultKind::cutBytes},
      {{kAudioIn, 52, 4}, IsoFaultKind::notResponding},  {{kAudioIn, 53, 1}, IsoFaultKind::empty},
      {{kFeedback, 54, 0}, IsoFaultKind::feedbackValue}, {{kFeedback, 55, 0}, IsoFaultKind::feedbackLength},
      {{kAudioOut, 56, 3}, IsoFaultKind::notResponding}, {{kAudioIn, 57, 6}, IsoFaultKind::notResponding},
      {{kAudioIn, 57, 7}, IsoFaultKind::notResponding},  {{kAudioIn, 58, 0}, IsoFaultKind::notResponding}};
  const std::vector<AppliedIsoFault> applied = streams->appliedFaults();
  ASSERT_EQ(applied.size(), hit.size());
  for (const AppliedIsoFault& entry : applied) {
    // Looks up the packet's own position, not the fault's, because the fault that hits three
    // packets is listed once for each of them.
    const auto found = hit.find({entry.fault.address, entry.frame, entry.microframe});
    ASSERT_NE(found, hit.end()) << entry.frame << "." << int{entry.microframe};
    EXPECT_EQ(found->second, entry.fault.kind);
  }
  EXPECT_TRUE(streams->missedFaults().empty());
  EXPECT_EQ(streams->pendingFaults(), 0u);

  const DeviceClock clock = streams->clock();
  for (const auto& [where, outcome] : outcomes) {
    const auto& [address, frame, microframe] = where;
    SCOPED_TRACE(testing::Message() << int{address} << " at " << frame << "." << int{microframe});
    const auto fault = hit.find(where);
    if (fault != hit.end() && fault->second == IsoFaultKind::notResponding) {
      EXPECT_EQ(outcome, EndpointOutcome::notResponding);
      continue;
    }
    EXPECT_EQ(outcome, EndpointOutcome::done);
    // The input map holds only IN packets, so OUT entries stop here; input.at would throw for
    // them.
    if (address == kAudioOut) {
      continue;
    }
    const Bytes& packet = input.at(where);
    if (address == kFeedback) {
      const SIZE_T length = fault != hit.end() && fault->second == IsoFaultKind::feedbackLength ? 4 : 3;
      ASSERT_EQ(packet.size(), length);
      const ULONG value = fault != hit.end() && fault->second == IsoFaultKind::feedbackValue ? 99 : 48;
      EXPECT_EQ(packet[0], value);
      continue;
    }
    SIZE_T expected = 36;
    if (fault != hit.end()) {
      // 30 frames give 180 bytes, one cut byte leaves 35, and an empty packet has 0. The
      // notResponding hits have already left the loop body.
      expected = fault->second == IsoFaultKind::frames ? 30 * 6 : fault->second == IsoFaultKind::cutBytes ? 35 : 0;
    }
    EXPECT_EQ(packet.size(), expected);
  }
  EXPECT_EQ(clock.framesIn(0, 8), 48u);
}

TEST_F(IsoFaultsTest, AFaultWhoseFrameWentByIsMissedAndAFutureOneWaits) {
  streams->inject({kAudioIn, 10, 0, IsoFaultKind::frames, 1});
  streams->inject({kAudioIn, 90, 0, IsoFaultKind::frames, 1});
  run(20, 21);
  ASSERT_EQ(streams->missedFaults().size(), 1u);
  EXPECT_EQ(streams->missedFaults()[0].frame, 10u);
  EXPECT_TRUE(streams->appliedFaults().empty());
  EXPECT_EQ(streams->pendingFaults(), 1u);
}

TEST_F(IsoFaultsTest, HeaderedCountsCanLieAboutTheSamples) {
  build(FamilyKey::spanholt1, 2, {{0, 3}, {1, 3}});
  streams->setRate(48000);
  // The headerFrames fault changes the count byte alone: 200 is announced over 48 frames of
  // samples. The frames fault below changes both, giving a count of 20 and 20 * 6 bytes.
  streams->inject({0x81, 7, 0, IsoFaultKind::headerFrames, 200});
  streams->inject({0x81, 8, 0, IsoFaultKind::frames, 20});
  const Bytes lying = in(0x81, 7);
  EXPECT_EQ(lying[0], 200);
  EXPECT_EQ(lying.size(), kHeaderedInBytes + 48 * 6);
  const Bytes short20 = in(0x81, 8);
  EXPECT_EQ(short20[0], 20);
  EXPECT_EQ(short20.size(), kHeaderedInBytes + 20 * 6);
}

}  // namespace
