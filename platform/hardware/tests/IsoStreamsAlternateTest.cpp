// The audio endpoints stream the channels and sample size of the alternate setting the host selected.
#include <gtest/gtest.h>

#include "IsoStreamsFixture.h"

namespace {

using namespace isotest;

inline constexpr ULONG kFrame = 2000;

class IsoStreamsAlternateTest : public IsoStreamsFixture {
 protected:
  void select(UCHAR number, UCHAR alternate) {
    ASSERT_EQ(family.device->control(controlOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, alternate, number))
                  .outcome,
              ControlOutcome::ack);
  }
  // The bytes of one frame of an IN packet at 48 kHz, with the frames it carries checked.
  SIZE_T inFrameBytes(UCHAR address, ULONG frames) {
    streams->setRate(48000);
    const SIZE_T bytes = in(address, kFrame).size();
    EXPECT_EQ(bytes % frames, 0U) << bytes << " bytes";
    return bytes / frames;
  }
};

struct AlternateCase {
  const char* name;
  FamilyKey key;
  UCHAR configuration;
  std::pair<UCHAR, UCHAR> output;  // interface, alternate
  std::pair<UCHAR, UCHAR> input;
  UCHAR inAddress;
  ULONG framesPerPacket;  // at 48 kHz, one packet a (micro)frame
  SIZE_T inFrameBytes;    // channels x bytes per sample of the input alternate
};

TEST_F(IsoStreamsAlternateTest, InputPacketsCarryTheFormatOfTheAlternateInUse) {
  const AlternateCase cases[] = {
      {"Kastro alternate a: a channels of 24 bits", FamilyKey::kastro, 2, {1, 4}, {2, 12}, 0x82, 6, 12 * 3},
      {"Zelm 192: 6 inputs of 24 bits", FamilyKey::zelm192, 1, {1, 1}, {2, 1}, 0x82, 6, 6 * 3},
      {"Zelm 2.0: 4 channels of 32 bits", FamilyKey::zelm20, 1, {1, 1}, {2, 2}, 0x82, 6, 4 * 4},
      {"class 1 alternate 5: 4 channels of 24 bits", FamilyKey::classCompliant, 1, {1, 2}, {2, 5}, 0x82, 48, 4 * 3},
      {"class 1 alternate 6: 6 channels of 16 bits", FamilyKey::classCompliant, 1, {1, 2}, {2, 6}, 0x82, 48, 6 * 2},
      {"class 2: 2 channels in 4-byte slots", FamilyKey::classCompliant2, 1, {1, 1}, {2, 1}, 0x82, 6, 2 * 4},
  };
  for (const AlternateCase& item : cases) {
    SCOPED_TRACE(item.name);
    build(item.key, item.configuration, {item.output, item.input});
    EXPECT_EQ(inFrameBytes(item.inAddress, item.framesPerPacket), item.inFrameBytes);
  }
}

TEST_F(IsoStreamsAlternateTest, AChangeOfAlternateChangesTheFormatOfTheNextPackets) {
  build(FamilyKey::kastro, 2, {{1, 2}, {2, 2}});
  EXPECT_EQ(inFrameBytes(0x82, 6), SIZE_T{2 * 3});
  select(2, 8);
  EXPECT_EQ(inFrameBytes(0x82, 6), SIZE_T{8 * 3});
  // The output alternate's 4 channels: one packet of 2 frames gives 8 samples back.
  select(1, 4);
  streams->clearLogs();
  const Bytes packet(2 * 4 * 3, 0x11);
  EXPECT_EQ(out(0x01, kFrame, 0, packet).outcome, EndpointOutcome::done);
  EXPECT_EQ(streams->receivedSamples(0x01).size(), SIZE_T{8});
}

TEST_F(IsoStreamsAlternateTest, AFormatSetByHandHoldsAcrossAlternates) {
  build(FamilyKey::kastro, 2, {{1, 4}, {2, 4}});
  streams->setFormat(0x82, {2, 2, SampleOrder::littleEndian});
  select(2, 10);
  EXPECT_EQ(inFrameBytes(0x82, 6), SIZE_T{2 * 2});
}

}  // namespace
