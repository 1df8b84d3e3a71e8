// The Studio family's channel names: stereo pairs of the device's own channels, the virtual channels after them,
// no name for the vendor's other products, and every other vendor left to the driver's common names.
#include "StudioFamily.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/Vendor.h"

namespace {

constexpr uint16_t kVendor = vendorId(Vendor::OtherX30);

TEST(StudioFamily, ChannelsAreNamedAsStereoPairsThenVirtualAudio) {
  struct Case {
    int32_t channel;
    int32_t count;
    const char* name;
  };
  const Case cases[] = {
      {0, 2, "Studio L"},         {1, 2, "Studio R"},         {2, 2, "Virtual Audio 1L"},
      {5, 2, "Virtual Audio 2R"}, {0, 4, "Studio 1L"},        {3, 4, "Studio 2R"},
      {4, 4, "Virtual Audio 1L"}, {9, 6, "Virtual Audio 2R"}, {0, 0, "Virtual Audio 1L"},
  };
  for (const uint16_t product : {0x1001, 0x1005}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << product << " channel " << c.channel << " of " << c.count);
      char name[32];
      std::memset(name, 'x', sizeof(name));
      ASSERT_TRUE(StudioFamily::channelName(DeviceIdentity(kVendor, product, 0x0100), c.channel, c.count, name));
      EXPECT_STREQ(name, c.name);
    }
  }
}

TEST(StudioFamily, OnlyTheVendorsFiveProductsAreNamedByIt) {
  char name[32] = "kept";
  ASSERT_TRUE(StudioFamily::channelName(DeviceIdentity(kVendor, 0x1006, 0x0100), 0, 2, name));
  EXPECT_STREQ(name, "") << "the vendor's other products get no name";
  std::strcpy(name, "kept");
  EXPECT_FALSE(StudioFamily::channelName(DeviceIdentity(vendorId(Vendor::Varnel), 0x1001, 0x0100), 0, 2, name));
  EXPECT_STREQ(name, "kept");
  EXPECT_TRUE(StudioFamily::isMember(DeviceIdentity(kVendor, 0x1003, 0)));
  EXPECT_FALSE(StudioFamily::isMember(DeviceIdentity(kVendor, 0x1000, 0)));
}

}  // namespace
