// The device object's identity tests: its descriptor's vendor, product and release, over the family lists.
#include <gtest/gtest.h>

#include "FakeKernelDevice.h"
#include "devices/DeviceLists.h"
#include "devices/DeviceTable.h"
#include "engine/VLDevice.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace {

// Checks how the device object classifies itself from the vendor, product and release in its
// descriptor. Each test builds a fresh device over a fake kernel device, writes an identity into
// the descriptor and queries the predicates. Some answers also depend on the high-speed flag,
// which is set separately from the identity.
class VLDeviceIdentity : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override { mDevice = new (std::nothrow) VLDevice(nullptr, u"\\Registry\\Test", &mKernelDevice, 0); }
  void TearDown() override {
    // The delete has to come before the pool check, or the device's own memory would still be
    // outstanding when it runs.
    delete mDevice;
    nt::verifyPoolReleased(mDriver);
  }

  // Overwrites just these three fields, so a test can turn the same device into another one
  // midway; the speed flag keeps its value.
  void identify(const DeviceIdentity& identity) {
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
  }

  nt::DriverId mDriver = nt::registerDriver("vldevice identity test", nullptr);
  // Declared after mDriver because members are initialised in declaration order and the scope
  // needs the id.
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VLDevice* mDevice = nullptr;
};

TEST_F(VLDeviceIdentity, IsDeviceIgnoresTheReleaseOnlyForMinusOne) {
  identify(DeviceIdentity(0x1234, 0x5678, 0x0102));
  EXPECT_TRUE(mDevice->isDevice(0x1234, 0x5678, -1));
  EXPECT_TRUE(mDevice->isDevice(0x1234, 0x5678, 0x0102));
  // From here each check changes one field: release 0x0100 against 0x0102, then product, then
  // vendor, which must match even when the release is -1.
  EXPECT_FALSE(mDevice->isDevice(0x1234, 0x5678, 0x0100));
  EXPECT_FALSE(mDevice->isDevice(0x1234, 0x5679, -1));
  EXPECT_FALSE(mDevice->isDevice(0x1235, 0x5678, -1));
}

TEST_F(VLDeviceIdentity, TheFamilyMembersFollowTheDescriptor) {
  identify(identityOf(DeviceLabels::D16));
  EXPECT_TRUE(mDevice->isZelm20Device());
  EXPECT_TRUE(mDevice->isZelm2xDevice());
  EXPECT_TRUE(mDevice->isZelmDevice());
  EXPECT_TRUE(mDevice->isTrellisCompatible());
  EXPECT_FALSE(mDevice->isTrellisBaseDevice());
  EXPECT_TRUE(mDevice->lacksDigitalInput());
  EXPECT_FALSE(mDevice->hasDigitalInput());
  EXPECT_TRUE(mDevice->usesZvRegularMidiInterface());
  // The argument counts as well as the descriptor: for this identity 1 gives 1 and 0 gives 0.
  EXPECT_EQ(mDevice->isZelm20IntDevice(1), 1);
  EXPECT_EQ(mDevice->isZelm20IntDevice(0), 0);
  EXPECT_EQ(mDevice->isZelm210IntDevice(1), 0);
  EXPECT_EQ(mDevice->getStreamingMode(), 2u);

  // Same object, new descriptor: the streaming mode must go from 2 to 0, so an answer kept from
  // the first identity would fail here.
  identify(identityOf(DeviceLists::kSpanholt2[0].device));
  EXPECT_TRUE(mDevice->isVostrelSpanholt2());
  EXPECT_TRUE(mDevice->isVostrelSpanholt());
  EXPECT_FALSE(mDevice->isVostrelSpanholt1());
  EXPECT_FALSE(mDevice->isZelm2xDevice());
  EXPECT_EQ(mDevice->getStreamingMode(), 0u);
}

// The speed-gated lists count a member only while it runs at high speed.
TEST_F(VLDeviceIdentity, BulkAndInterruptStreamingNeedHighSpeed) {
  identify(identityOf(DeviceLabels::B1));
  // Relies on a new device not being at high speed yet.
  EXPECT_FALSE(mDevice->isVarnelBulkDevice());
  mDevice->setHighSpeed(1);
  EXPECT_TRUE(mDevice->isVarnelBulkDevice());
  EXPECT_TRUE(mDevice->hasZvInterface());
  EXPECT_EQ(mDevice->isInterruptStreamingDevice(), 0);

  // High speed is still set from the B1 part, so X9 counts at once.
  identify(identityOf(DeviceLabels::X9));
  EXPECT_EQ(mDevice->isInterruptStreamingDevice(), 1);
  mDevice->setHighSpeed(0);
  EXPECT_EQ(mDevice->isInterruptStreamingDevice(), 0);
}

}  // namespace
