// The device proxy's tables and records: rates and resolutions by index, the description cut to its texts' room,
// and the stream configuration stored per rate.
#include "VLDeviceProxy.h"

#include <gtest/gtest.h>

#include <string>

#include "AsioRegistry.h"
#include "FormatIndices.h"
#include "machine/Registry.h"

namespace {

class NamedProxy : public VLDeviceProxy {
 public:
  NamedProxy(const std::string& vendor, const std::string& product) : VLDeviceProxy(7) {
    mVendorName.assign(vendor.c_str());
    mProductName.assign(product.c_str());
    mIdentity = {0x1235, 0x8211, 0x0100, 1};
  }
};

TEST(DeviceProxy, RatesAndIndicesMapBothWaysAndUnknownsGiveTheDefault) {
  for (uint32_t index = 0; index < 7; ++index) {
    EXPECT_EQ(indexFromRate(rateFromIndex(index)), index);
  }
  EXPECT_EQ(rateFromIndex(2), 48000u);
  EXPECT_EQ(rateFromIndex(9), 44100u);
  EXPECT_EQ(indexFromRate(22050), 1u);
  EXPECT_EQ(kFormatResolutions[2], 24u);
}

TEST(DeviceProxy, TheDescriptionCutsEachTextToItsRoom) {
  const NamedProxy proxy("Tarvik", std::string(300, 'p'));
  DeviceDescriptionRecord record;
  memset(&record, 0xAB, sizeof(record));
  proxy.describe(record);
  EXPECT_EQ(record.instance, 7);
  EXPECT_EQ(record.idVendor, 0x1235);
  EXPECT_EQ(record.idProduct, 0x8211);
  EXPECT_STREQ(record.vendorName, "Tarvik");
  EXPECT_EQ(std::string(record.productName), std::string(255, 'p'));
  EXPECT_STREQ(record.serialText, "");
  EXPECT_TRUE(proxy.is(0x1235, 0x8211));
  EXPECT_FALSE(proxy.is(0x1235, 0x8212));
}

TEST(DeviceProxy, TheStreamConfigurationIsStoredUnderItsRate) {
  machine::Registry::instance().clear();
  NamedProxy proxy("Tarvik", "Audio");
  proxy.setStreamConfig({48000, 4, 6, 1, 24, 16});
  const char settings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";
  proxy.storeStreamConfig(settings);
  const AsioRegistry last("SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings\\Last_48000");
  struct Value {
    const char* name;
    uint32_t expected;
  };
  for (const Value& v :
       {Value{"IN_CHA", 4}, Value{"IN_RES", 24}, Value{"OUT_CHA", 6}, Value{"OUT_RES", 16}, Value{"CONFIG", 1}}) {
    SCOPED_TRACE(v.name);
    uint32_t value = 0;
    EXPECT_TRUE(last.readDWORD(v.name, value, 0));
    EXPECT_EQ(value, v.expected);
  }
  machine::Registry::instance().clear();
}

}  // namespace
