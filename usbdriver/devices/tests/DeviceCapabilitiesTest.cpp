/*
 * Checks the capability record that is built from a device's vendor, product and release numbers.
 * The constructor fills the fields that depend on identity alone; setType or setTypeFrom then adds
 * the speed and clock source, and setChannelLimits clips the channel counts. The tests follow
 * these stages, comparing whole records for the first and single fields for the later ones.
 */
#include "devices/DeviceCapabilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "records/DeviceDescriptorRecord.h"

namespace {

using namespace DeviceLabels;
using namespace ListOnlyDevices;

// Builds the record through its public constructor and does not call setType, so it is still in
// its full-speed state.
DeviceCapabilities capabilitiesOf(KnownDevice device, std::uint16_t release = 0x0100) {
  const DeviceIdentity identity = identityOf(device, release);
  return DeviceCapabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
}

// The identity-derived fields of one device.
struct Expected {
  // A single value for panel flags 0 and 1, which recordOf sets together. With these zero
  // defaults, a table row needs to name only the fields that differ.
  std::uint8_t panel = 0;
  std::uint8_t supports192k = 0;
  std::uint8_t needsHighSpeed = 0;
  std::uint8_t noClockSettings = 0;
  std::uint8_t bulkQuirk = 0;
  std::uint32_t configDelayOnceMs = 0;
  std::uint32_t codecCount = 0;
  std::uint8_t hideMidi = 0;
  std::uint32_t spanholtGeneration = 0;
};

// Starts from a default record and sets the identity and the listed fields by hand. Everything
// else keeps its default, which is what the comparison with the constructed record relies on.
DeviceCapabilities recordOf(KnownDevice device, std::uint16_t release, const Expected& e) {
  DeviceCapabilities record;
  record.mIdentity = identityOf(device, release);
  record.mPanelFlag0 = e.panel;
  record.mPanelFlag1 = e.panel;
  record.mSupports192k = e.supports192k;
  record.mNeedsHighSpeed = e.needsHighSpeed;
  record.mNoClockSettings = e.noClockSettings;
  record.mBulkQuirk = e.bulkQuirk;
  record.mConfigDelayOnceMs = e.configDelayOnceMs;
  record.mCodecCount = e.codecCount;
  record.mHideMidi = e.hideMidi;
  record.mSpanholtGeneration = e.spanholtGeneration;
  return record;
}

TEST(DeviceCapabilities, FilledPerFamilyFromTheIdentity) {
  const struct {
    const char* name;
    KnownDevice device;
    std::uint16_t release;
    Expected expected;
  } cases[] = {
      {"Spanholt generation 1", VostrelSpanholt1B, 0x0100, {.spanholtGeneration = 1}},
      {"Spanholt generation 2", VostrelSpanholt2G, 0x0100, {.spanholtGeneration = 2}},
      {"TQ481", TQ481, 0x0100, {.panel = 1, .supports192k = 1, .needsHighSpeed = 1}},
      {"TQ4950", TQ4950, 0x0100, {.panel = 1, .supports192k = 1, .needsHighSpeed = 1, .hideMidi = 1}},
      {"TQ4900", TQ4900, 0x0100, {.needsHighSpeed = 1, .hideMidi = 1}},
      {"X4 hides MIDI", X4, 0x0100, {.hideMidi = 1}},
      {"Zelm 2.0", DeviceKeys::P02, 0x0100, {.supports192k = 1}},
      {"Zelm 2.0 without 192 kHz", DeviceKeys::P14, 0x0100, {}},
      {"Zelm 2.10", Zelm210PikardC, 0x0100, {.supports192k = 1}},
      {"Zelm stereo", DeviceKeys::P17, 0x0100, {.supports192k = 1}},
      {"gated Zelm 192 entry at another release", DeviceLabels::X10, 0x0100, {.supports192k = 1}},
      {"MIRABO m52", MiraboM52, 0x0100, {.supports192k = 1}},
      {"Wellmark", W1, 0x0100, {.supports192k = 1}},
      {"TOLVA model D", ModelD, 0x0100, {.configDelayOnceMs = 150}},
      {"TQ455", TQ455, 0x0100, {.panel = 1, .configDelayOnceMs = 150}},
      {"TOLVA model B", ModelB, 0x0100, {.panel = 1}},
      {"X9", X9, 0x0100, {.panel = 1, .configDelayOnceMs = 600, .codecCount = 2}},
      {"X3a", X3a, 0x0100, {.noClockSettings = 1}},
      {"X3c keeps clock settings", X3c, 0x0100, {}},
      {"maker Zelm 192 without clock settings", D15, 0x0100, {.noClockSettings = 1}},
      {"TQ4720", TQ4720, 0x0100, {.panel = 1, .needsHighSpeed = 1}},
      {"ambrel", Ambrel, 0x0100, {.panel = 1, .supports192k = 1, .needsHighSpeed = 1}},
      {"TQ472", TQ472, 0x0100, {.needsHighSpeed = 1}},
      {"TOLVA model E", ModelE, 0x0100, {.needsHighSpeed = 1}},
      {"X2", X2, 0x0100, {.panel = 1}},
      {"bulk quirk", DeviceKeys::X53, 0x0100, {.bulkQuirk = 1}},
      {"a class-compliant device", M5, 0x0100, {}},
      {"UAC2 device before setType", U3, 0x0100, {}},
  };
  for (const auto& c : cases) {
    const DeviceCapabilities actual = capabilitiesOf(c.device, c.release);
    const DeviceCapabilities expected = recordOf(c.device, c.release, c.expected);
    // The byte comparison covers the whole record, so a field the constructor sets without being
    // listed in Expected also fails the case. A new field that depends on the identity has to be
    // added to Expected and recordOf.
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << c.name;
    EXPECT_EQ(actual.mPanelFlag2, 0) << c.name;
  }
}

TEST(DeviceCapabilities, AnUnknownIdentityGetsOnlyItsIdentity) {
  // These numbers match no device family, so the record must equal a default one in everything but
  // the identity.
  const DeviceCapabilities record(0x1234, 0x5678, 0x0100);
  DeviceCapabilities expected;
  expected.mIdentity.set(0x1234, 0x5678, 0x0100);
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST(DeviceCapabilities, SetTypeMarksHighSpeedAndGivesTheListedClockId) {
  const struct {
    const char* name;
    KnownDevice device;
    std::uint32_t clockId;
  } cases[] = {
      {"U1", U1, 41},           {"U11", U11, 41}, {"T3", T3, 41}, {"U0", U0, 40}, {"U12 is not listed", U12, 0},
      {"a maker device", B2, 0}};
  for (const auto& c : cases) {
    DeviceCapabilities record = capabilitiesOf(c.device);
    // The argument ends up in mSuperSpeedEp0, while mHighSpeed becomes 1 for either argument. The
    // clock id depends on the device: 41 or 40 for the listed ones, 0 for the others.
    record.setType(1);
    EXPECT_EQ(record.mHighSpeed, 1) << c.name;
    EXPECT_EQ(record.mSuperSpeedEp0, 1) << c.name;
    EXPECT_EQ(record.mClockSourceId, c.clockId) << c.name;
  }
}

TEST(DeviceCapabilities, AFullSpeedDeviceKeepsClockZero) {
  // U1 gets clock id 41 only from setType. Before that call the id is 0, even though the identity
  // is already known.
  EXPECT_EQ(capabilitiesOf(U1).mClockSourceId, 0u);
  EXPECT_EQ(capabilitiesOf(U1).mHighSpeed, 0);
}

TEST(DeviceCapabilities, TheTypeComesFromBMaxPacketSize0OfNine) {
  const struct {
    std::uint8_t packetSize0;
    std::uint8_t deviceClass;
    std::uint8_t superSpeedEp0;
  } cases[] = {{9, 0, 1}, {64, 9, 0}, {8, 0xEF, 0}, {9, 0xFF, 1}};
  // A SuperSpeed descriptor gives the packet size as an exponent, so 9 means 512 bytes, while 8
  // and 64 are plain sizes. The device class varies between the cases to show that it has no
  // influence.
  for (const auto& c : cases) {
    DeviceDescriptorRecord descriptor{};
    descriptor.bMaxPacketSize0 = c.packetSize0;
    descriptor.bDeviceClass = c.deviceClass;
    DeviceCapabilities record = capabilitiesOf(U0);
    record.setTypeFrom(descriptor);
    EXPECT_EQ(record.mSuperSpeedEp0, c.superSpeedEp0) << int{c.packetSize0} << " class " << int{c.deviceClass};
    EXPECT_EQ(record.mHighSpeed, 1);
    // Both outcomes mark high speed and give U0 its clock id; the packet size changes only
    // mSuperSpeedEp0.
    EXPECT_EQ(record.mClockSourceId, 40u);
  }
}

// The limit depends on speed and device. X7 asked for 40 and 40 gets 2 and 2 at full speed but 32
// and 16 at high speed, and 10 and 6 pass unchanged. X6 turns zeros into 4 and 4, whereas X7 keeps
// them.
TEST(DeviceCapabilities, ChannelLimitsAreClippedBySpeedAndDevice) {
  const struct {
    const char* name;
    KnownDevice device;
    bool highSpeed;
    std::int32_t a, b;
    std::int32_t limitA, limitB;
  } cases[] = {
      {"full speed", X7, false, 40, 40, 2, 2},
      {"high speed", X7, true, 40, 40, 32, 16},
      {"high speed, in range", X7, true, 10, 6, 10, 6},
      {"X4 at high speed", X4, true, 40, 40, 4, 4},
      {"X5 at full speed", X5, false, 40, 40, 2, 2},
      {"X6 with zeros", X6, true, 0, 0, 4, 4},
      {"zero limits", X7, true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    DeviceCapabilities record = capabilitiesOf(c.device);
    if (c.highSpeed) {
      // The speed is set before the limits, in the order a caller should keep, because the
      // clipping depends on it.
      record.setType(0);
    }
    record.setChannelLimits(c.a, c.b);
    EXPECT_EQ(record.getInChannels(), c.limitA) << c.name;
    EXPECT_EQ(record.getOutChannels(), c.limitB) << c.name;
  }
}

TEST(DeviceCapabilities, IdentityTestsUseTheRecordsIdentityAndSpeed) {
  DeviceCapabilities record = capabilitiesOf(DeviceLabels::X10, 0x0200);
  const DeviceIdentity identity = identityOf(DeviceLabels::X10, 0x0200);
  // A release of -1 matches any release; otherwise the number must be equal, so 0x0100 fails for a
  // record made with 0x0200.
  EXPECT_TRUE(record.matches(identity.idVendor, identity.idProduct, -1));
  EXPECT_TRUE(record.matches(identity.idVendor, identity.idProduct, 0x0200));
  EXPECT_FALSE(record.matches(identity.idVendor, identity.idProduct, 0x0100));
  EXPECT_TRUE(record.isTrellisCompatible());
  // Vendor and product are the same as above, so the release alone decides the answer here.
  EXPECT_FALSE(capabilitiesOf(DeviceLabels::X10, 0x0100).isTrellisCompatible());

  DeviceCapabilities bulk = capabilitiesOf(B2);
  EXPECT_EQ(bulk.isVarnelBulkDevice(), 0) << "a bulk device counts only at high speed";
  // High speed is all that changes between the two checks, and it turns the answer from 0 to 1.
  bulk.setType(0);
  EXPECT_EQ(bulk.isVarnelBulkDevice(), 1);
}

TEST(DeviceCapabilities, PanelQueryAnswersIndexZeroToTwoOnly) {
  const DeviceCapabilities record = capabilitiesOf(X9);
  const struct {
    std::uint32_t index;
    bool answered;
    std::uint8_t flag;
  } cases[] = {{0, true, 1}, {1, true, 1}, {2, true, 0}, {3, false, 0xEE}, {0xFFFFFFFFu, false, 0xEE}};
  for (const auto& c : cases) {
    // The starting value 0xEE can't be mistaken for a flag, so it shows that a refused index
    // leaves the output untouched. For X9, flags 0 and 1 read 1, and flag 2 is answered with 0.
    std::uint8_t flag = 0xEE;
    EXPECT_EQ(record.panelFlag(c.index, flag), c.answered) << c.index;
    EXPECT_EQ(flag, c.flag) << c.index;
  }
}

}  // namespace
