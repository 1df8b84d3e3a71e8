/*
 * Pins how a DeviceIdentity is compared: by vendor and product alone, with the release added, or
 * against a row of the device table. The rows are also compared with each other, which shows that
 * several names may stand for one row and that the same name in DeviceKeys and DeviceLabels may
 * mean different rows. The conversion from bits to bytes per sample is checked here too.
 */
#include "devices/DeviceIdentity.h"

#include <gtest/gtest.h>

#include "devices/BytesPerSample.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

TEST(DeviceIdentity, PairTestsIgnoreTheRelease) {
  const DeviceIdentity first = identityOf(DeviceKeys::V01, 0x0100);
  const DeviceIdentity second = identityOf(DeviceKeys::V01, 0x0200);
  EXPECT_TRUE(first.is(second.idVendor, second.idProduct));
  // The result is 0 for equal pairs and 1 for different ones, so the releases 0x0100 and 0x0200
  // play no part.
  EXPECT_EQ(DeviceIdentity::differs(first, second), 0);
  EXPECT_EQ(DeviceIdentity::differs(first, identityOf(DeviceKeys::V02)), 1);
  EXPECT_TRUE(second.is(DeviceKeys::V01));
}

TEST(DeviceIdentity, IsDeviceComparesTheReleaseUnlessAnyIsAsked) {
  const DeviceIdentity identity = identityOf(DeviceLabels::X10, 0x0100);
  EXPECT_TRUE(identity.isDevice(identity.idVendor, identity.idProduct, kAnyRelease));
  EXPECT_TRUE(identity.isDevice(identity.idVendor, identity.idProduct, 0x0100));
  EXPECT_FALSE(identity.isDevice(identity.idVendor, identity.idProduct, 0x0200));
  EXPECT_TRUE(identity.isDevice(DeviceLabels::X10, kAnyRelease));
  EXPECT_FALSE(identity.isDevice(DeviceLabels::X10, 0x0200));
  // The X10 of DeviceKeys is another row than the X10 of DeviceLabels, so even kAnyRelease cannot
  // make it match.
  EXPECT_FALSE(identity.isDevice(DeviceKeys::X10, kAnyRelease));
}

TEST(DeviceIdentity, SetStoresAllThreeFields) {
  DeviceIdentity identity;
  identity.set(1, 2, 3);
  EXPECT_EQ(identity.idVendor, 1);
  EXPECT_EQ(identity.idProduct, 2);
  EXPECT_EQ(identity.bcdDevice, 3);
}

TEST(DeviceIdentity, EveryKnownDeviceMatchesItsOwnRowOnly) {
  for (std::uint16_t i = 0; i < kDeviceCount; ++i) {
    const DeviceIdentity identity = identityOf(KnownDevice{i});
    for (std::uint16_t j = 0; j < kDeviceCount; ++j) {
      // Comparing each row with each other row catches a duplicate pair. It also catches a row
      // that falls under X54, which accepts products beyond its own.
      EXPECT_EQ(identity.is(KnownDevice{j}), i == j) << "row " << i << " against row " << j;
    }
  }
}

TEST(DeviceIdentity, X54StandsForEveryProductOfItsVendor) {
  const DeviceIdentity known = identityOf(DeviceKeys::X54);
  EXPECT_TRUE(DeviceIdentity(known.idVendor, static_cast<std::uint16_t>(known.idProduct + 7), 0).is(DeviceKeys::X54));
  EXPECT_FALSE(identityOf(DeviceKeys::X53).is(DeviceKeys::X54));
}

TEST(DeviceIdentity, NamesOfOneDeviceShareItsRowAndAClashingNameStaysApart) {
  EXPECT_EQ(DeviceKeys::X05, DeviceLabels::B1);
  EXPECT_EQ(DeviceKeys::X05, DeviceLabels::X2);
  EXPECT_EQ(DeviceKeys::V14, DeviceLabels::X10);
  EXPECT_EQ(DeviceKeys::X10, DeviceLabels::X3c);
  EXPECT_NE(DeviceKeys::X10, DeviceLabels::X10);
  EXPECT_EQ(DeviceKeys::T10, DeviceLabels::TQ455);
}

TEST(BytesPerSampleFromBits, GivesTheBytesOfTheUsbResolutions) {
  struct Case {
    std::uint32_t bits;
    std::uint32_t bytes;
  };
  // 20 bits round up to 3 bytes. 8 bits give 0, not 1, and so do widths above 32.
  const Case cases[] = {{0, 0}, {8, 0}, {16, 2}, {20, 3}, {24, 3}, {32, 4}, {33, 0}, {64, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(bytesPerSampleFromBits(c.bits), c.bytes) << c.bits << " bits";
  }
  // A size computed from an unsupported width comes out as 0 as well.
  EXPECT_EQ(bytesPerSampleFromBits(8) * 2 * 48, 0u);
}

}  // namespace
