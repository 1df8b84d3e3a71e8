/*
 * Asks each family predicate of DeviceIdentity about a table of devices and compares the complete
 * set of answers. The answers are packed into one bit mask per device, so an unexpected membership
 * fails just like a missing one. Separate cases cover what a mask cannot show: the flags for speed
 * and streaming mode that some predicates take, and the entry that matches only at one release.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "devices/DeviceIdentity.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

// One bit per predicate, so that the answers for a device combine into a single number. A new
// predicate needs a free bit here, a row in familiesOf and its bit in the expected masks of its
// members.
enum Family : std::uint32_t {
  kSpanholt1 = 1 << 0,
  kSpanholt2 = 1 << 1,
  kSpanholt = 1 << 2,
  kZelm20 = 1 << 3,
  kZelm210 = 1 << 4,
  kStereo = 1 << 5,
  kZelm192 = 1 << 6,
  kZelm = 1 << 7,
  kZelm2x = 1 << 8,
  kTrellisBase = 1 << 9,
  kTrellisCompatible = 1 << 10,
  kBulk = 1 << 11,
  kInterrupt = 1 << 12,
  kZv = 1 << 13,
  kRegularMidi = 1 << 14,
  kNoDigital = 1 << 15,
  kFixedInterfaces = 1 << 16,
};

// Each predicate that holds adds its bit to the result. The two that take a speed flag are asked
// with 1, so a mask describes the device at high speed. They return a number rather than a bool,
// hence the comparison with 0.
std::uint32_t familiesOf(const DeviceIdentity& d) {
  const std::pair<bool, Family> tests[] = {
      {d.isVostrelSpanholt1(), kSpanholt1},
      {d.isVostrelSpanholt2(), kSpanholt2},
      {d.isVostrelSpanholt(), kSpanholt},
      {d.isZelm20Device(), kZelm20},
      {d.isZelm210Device(), kZelm210},
      {d.isZelmStereoDevice(), kStereo},
      {d.isZelm192Device(), kZelm192},
      {d.isZelmDevice(), kZelm},
      {d.isZelm2xDevice(), kZelm2x},
      {d.isTrellisBaseDevice(), kTrellisBase},
      {d.isTrellisCompatible(), kTrellisCompatible},
      {d.isVarnelBulkDevice(1) != 0, kBulk},
      {d.isInterruptStreamingDevice(1) != 0, kInterrupt},
      {d.hasZvInterface(), kZv},
      {d.usesZvRegularMidiInterface(), kRegularMidi},
      {d.lacksDigitalInput(), kNoDigital},
      {d.hasFixedStreamingInterfaces(), kFixedInterfaces},
  };
  std::uint32_t families = 0;
  for (const auto& [member, family] : tests) {
    families |= member ? static_cast<std::uint32_t>(family) : 0u;
  }
  return families;
}

struct Case {
  const char* name;
  KnownDevice device;
  std::uint16_t bcdDevice;
  std::uint32_t families;
};

// Devices in the base family are expected in the compatible one as well, but not the reverse: D16
// has kTrellisCompatible alone.
constexpr std::uint32_t kTrellis = kTrellisBase | kTrellisCompatible;

// The masks must be complete because they are compared for equality. X10 is listed twice to show
// its release gate: three families at 0x0200 and none at 0x0100. U1 and W1 belong to none of the
// families.
const Case kCases[] = {
    {"B1", DeviceLabels::B1, 0x0100, kBulk | kTrellis | kZv},
    {"B15", DeviceLabels::B15, 0x0100, kBulk | kTrellis | kZelm192 | kZelm | kRegularMidi},
    {"X10 at 0x0200", DeviceLabels::X10, 0x0200, kZelm192 | kZelm | kTrellis},
    {"X10 at 0x0100", DeviceLabels::X10, 0x0100, 0},
    {"D16", DeviceLabels::D16, 0x0100, kZelm20 | kZelm | kZelm2x | kTrellisCompatible | kRegularMidi | kNoDigital},
    {"V23", DeviceKeys::V23, 0x0100, kZelm210 | kZelm | kZelm2x | kTrellisCompatible | kRegularMidi | kNoDigital},
    {"V24", DeviceKeys::V24, 0x0100, kStereo | kZelm | kTrellisCompatible | kRegularMidi | kNoDigital},
    {"P17", DeviceKeys::P17, 0x0100, kStereo | kZelm | kTrellisCompatible},
    {"Qpath6", DeviceLabels::Qpath6, 0x0100, kZelm20 | kZelm | kZelm2x | kTrellisCompatible | kNoDigital},
    {"TQ481", DeviceLabels::TQ481, 0x0100, kZelm192 | kZelm | kTrellis | kRegularMidi},
    {"TQ455", DeviceLabels::TQ455, 0x0100, kTrellis | kInterrupt | kZv | kNoDigital},
    {"ModelC", DeviceLabels::ModelC, 0x0100, kTrellis | kInterrupt | kNoDigital | kFixedInterfaces},
    {"X4", DeviceLabels::X4, 0x0100, kTrellis | kInterrupt | kZv | kFixedInterfaces},
    {"X41", DeviceKeys::X41, 0x0100, kTrellis | kZv},
    {"Spanholt 1", ListOnlyDevices::VostrelSpanholt1A, 0x0100, kSpanholt1 | kSpanholt | kRegularMidi},
    {"Spanholt 2", ListOnlyDevices::VostrelSpanholt2G, 0x0100, kSpanholt2 | kSpanholt | kRegularMidi},
    {"U1", DeviceLabels::U1, 0x0100, 0},
    {"W1", DeviceLabels::W1, 0x0100, 0},
};

TEST(FamilyPredicates, AnswerTheFamiliesOfEachDevice) {
  for (const Case& c : kCases) {
    EXPECT_EQ(familiesOf(identityOf(c.device, c.bcdDevice)), c.families) << c.name;
  }
}

TEST(FamilyPredicates, SpeedTestsAnswerTheHighSpeedFlagOfMembers) {
  const DeviceIdentity bulk = identityOf(DeviceLabels::B1);
  // For a member the answer follows the flag passed in, 1 for 1 and 0 for 0. A device outside the
  // family gets 0 even with the flag set, as the interrupt query below shows.
  EXPECT_EQ(bulk.isVarnelBulkDevice(1), 1);
  EXPECT_EQ(bulk.isVarnelBulkDevice(0), 0) << "a bulk platform device at full speed streams class-compliant";
  EXPECT_EQ(bulk.relaxedEndpointCheck(1), 1);
  EXPECT_EQ(bulk.isInterruptStreamingDevice(1), 0);
  // Only the address is of interest: it gives a pointer that is not null, to set against the
  // nullptr case.
  const int pipe = 0;
  EXPECT_TRUE(bulk.isVarnelBulkDeviceWithBuffer(&pipe));
  EXPECT_FALSE(bulk.isVarnelBulkDeviceWithBuffer(nullptr));

  const DeviceIdentity interrupt = identityOf(DeviceLabels::TQ4710);
  EXPECT_EQ(interrupt.isInterruptStreamingDevice(1), 1);
  EXPECT_EQ(interrupt.isInterruptStreamingDevice(0), 0);
  EXPECT_EQ(interrupt.isVarnelBulkDevice(1), 0);
  // A buffer alone is not enough, since the device must also belong to the bulk family.
  EXPECT_FALSE(interrupt.isVarnelBulkDeviceWithBuffer(&pipe));
}

TEST(FamilyPredicates, StreamingModeTestsTakeTheInterruptFlag) {
  const DeviceIdentity zelm20 = identityOf(DeviceLabels::D16);
  const DeviceIdentity zelm210 = identityOf(DeviceKeys::V23);
  for (std::uint32_t streamingMode : {1u, 2u}) {
    // Mode 1 gives flag 1 and mode 2 gives flag 0. In mode 1 the interrupt query therefore answers
    // 1 and the isochronous one false; in mode 2 the two swap.
    const std::uint8_t interruptFlag = streamingMode == 1;
    EXPECT_EQ(zelm20.isZelm20IntDevice(interruptFlag), interruptFlag) << "mode " << streamingMode;
    EXPECT_EQ(zelm20.isZelm20IsocDevice(interruptFlag), streamingMode != 1) << "mode " << streamingMode;
    EXPECT_EQ(zelm210.isZelm210IntDevice(interruptFlag), interruptFlag) << "mode " << streamingMode;
    EXPECT_EQ(zelm210.isZelm210IsocDevice(interruptFlag), streamingMode != 1) << "mode " << streamingMode;
    // The two families stay apart: with either flag value, a device of one is not taken for the
    // other.
    EXPECT_EQ(zelm20.isZelm210IntDevice(interruptFlag), 0);
    EXPECT_FALSE(zelm210.isZelm20IsocDevice(interruptFlag));
  }
}

TEST(FamilyPredicates, NoDeviceIsIsochronousWithTheFlagSetNorInterruptWithItClear) {
  // Covers the whole table, members and others alike. With the test above, it shows that the flag
  // selects one kind of streaming for members and that neither kind can appear under the wrong
  // flag.
  for (std::uint16_t i = 0; i < kDeviceCount; ++i) {
    const DeviceIdentity identity = identityOf(KnownDevice{i});
    EXPECT_FALSE(identity.isZelm20IsocDevice(1));
    EXPECT_FALSE(identity.isZelm210IsocDevice(1));
    EXPECT_EQ(identity.isZelm20IntDevice(0), 0);
    EXPECT_EQ(identity.isZelm210IntDevice(0), 0);
  }
}

TEST(FamilyPredicates, TheGatedEntryMatchesOnlyAtItsRelease) {
  const DeviceIdentity atGate = identityOf(DeviceLabels::X10, 0x0200);
  const DeviceIdentity other = identityOf(DeviceLabels::X10, 0x0100);
  EXPECT_TRUE(atGate.isZelm192Device());
  EXPECT_TRUE(atGate.isTrellisBaseDevice());
  EXPECT_FALSE(other.isZelm192Device());
  EXPECT_FALSE(other.isTrellisBaseDevice());
  // Missing the gate must also remove the device from the wider compatible family, not only from
  // the lists that name it directly.
  EXPECT_FALSE(other.isTrellisCompatible());
}

}  // namespace
