// The device proxy's tables and records: rates and resolutions by index, the description cut to its texts' room,
// and the stream configuration stored per rate.
#include "VLDeviceProxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "AsioRegistry.h"
#include "FormatIndices.h"
#include "devices/DeviceNames.h"
#include "machine/Registry.h"

namespace {

// Sets the names and ids of the base class directly, so no device is needed. The instance number 7
// comes back in the description.
class NamedProxy : public VLDeviceProxy {
 public:
  NamedProxy(const std::string& vendor, const std::string& product) : VLDeviceProxy(7) {
    mVendorName.assign(vendor.c_str());
    mProductName.assign(product.c_str());
    mIdentity = {0x1235, 0x8211, 0x0100, 1};
  }
  // An image of count configurations; the first streams 2 channels of 24 bits out at any rate of 8000..96000 and
  // 2 channels of 16 bits in at 48000 only.
  void setImage(uint8_t count) {
    // Each call replaces the earlier image with a new, empty one.
    mpImage = std::make_unique<HWDeviceInfo>();
    mpImage->idVendor = 0x0001;
    mpImage->idProduct = 0x0001;
    // The count is stored as given while only the first configuration is filled, so a test can
    // announce more configurations than the format table takes.
    mpImage->configurationCount = count;
    // The formats sit in the second interface entry and the first stays empty, so the table is
    // right only if the search goes past entry 0.
    HWInterfaceEntry& interface = mpImage->configurations[0].interfaces[1];
    mpImage->configurations[0].interfaceCount = 2;
    interface.bInterfaceNumber = 1;
    interface.formatCount = 2;
    HWFormatEntry& out = interface.formats[0];
    out.bAlternateSetting = 1;
    out.endpointCount = 1;
    // In USB, bit 7 of an endpoint address gives the direction: 0x01 is endpoint 1 out, 0x82 below
    // is endpoint 2 in.
    out.endpoints[0] = {192, 0x01, 0};
    // The output states its rates as a range with an empty list, the input below as a list with
    // the range 0 to 0, so both ways of giving rates are covered.
    out.format = {24, 2, 1, 0, 8000, 96000, {}};
    HWFormatEntry& in = interface.formats[1];
    in.bAlternateSetting = 2;
    in.endpointCount = 1;
    in.endpoints[0] = {192, 0x82, 0};
    in.format = {16, 2, 0, 1, 0, 0, {48000}};
  }
};

TEST(DeviceProxy, RatesAndIndicesMapBothWaysAndUnknownsGiveTheDefault) {
  // The round trip holds only if the seven rates all differ.
  for (uint32_t index = 0; index < 7; ++index) {
    EXPECT_EQ(indexFromRate(rateFromIndex(index)), index);
  }
  EXPECT_EQ(rateFromIndex(2), 48000u);
  // Index 9 lies beyond the seven and gives 44100; the unlisted rate 22050 gives index 1. Neither
  // call reports an error, so a caller can't tell a default from a match.
  EXPECT_EQ(rateFromIndex(9), 44100u);
  EXPECT_EQ(indexFromRate(22050), 1u);
  EXPECT_EQ(kFormatResolutions[2], 24u);
}

TEST(DeviceProxy, TheDescriptionCutsEachTextToItsRoom) {
  const NamedProxy proxy("Tarvik", std::string(300, 'p'));
  DeviceDescriptionRecord record;
  // The fill pattern has no zero byte, so a text without its terminator or a field left unwritten
  // shows. The empty serial text passes only because describe writes it.
  memset(&record, 0xAB, sizeof(record));
  proxy.describe(record);
  EXPECT_EQ(record.instance, 7);
  EXPECT_EQ(record.idVendor, 0x1235);
  EXPECT_EQ(record.idProduct, 0x8211);
  EXPECT_STREQ(record.vendorName, "Tarvik");
  // Of the 300 characters 255 remain, followed by the terminating zero.
  EXPECT_EQ(std::string(record.productName), std::string(255, 'p'));
  EXPECT_STREQ(record.serialText, "");
  EXPECT_TRUE(proxy.is(0x1235, 0x8211));
  EXPECT_FALSE(proxy.is(0x1235, 0x8212));
}

// Takes the ids from the device table but the names from the test, so a replaced name can come
// only from the ids.
class IdentifiedProxy : public VLDeviceProxy {
 public:
  IdentifiedProxy(KnownDevice device, const char* product) : VLDeviceProxy(1) {
    mVendorName.assign("Reported vendor");
    mProductName.assign(product);
    mIdentity = {entryOf(device).idVendor(), entryOf(device).idProduct, 0x0100, 1};
  }
};

TEST(DeviceProxy, FourProductsGetTheDriversOwnNames) {
  struct Case {
    KnownDevice device;
    const char* product;
    const char* vendor;
  };
  const Case cases[] = {
      {DeviceLabels::Stavorn, "Stavorn", ""},
      {DeviceLabels::Lirra, "Lirra 5.1 USB", "Sonvelk"},
      {DeviceLabels::Brelund, "Brelund 5.1 USB", "Brelund"},
      {DeviceLabels::Pexor, "Pexor 5.1", "Quarmin"},
      {DeviceLabels::M26, "Reported product", "Reported vendor"},  // the vendor's other product keeps its names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    const IdentifiedProxy proxy(c.device, "Reported product");
    EXPECT_STREQ(proxy.productName(), c.product);
    // An empty expected text counts too: for Stavorn the reported vendor name is replaced by
    // nothing, not kept.
    EXPECT_STREQ(proxy.vendorName(), c.vendor);
    DeviceDescriptionRecord record;
    // The record has to carry the replaced name as well, not the one the device reported.
    proxy.describe(record);
    EXPECT_STREQ(record.productName, c.product);
  }
}

TEST(DeviceProxy, TheStreamConfigurationIsStoredUnderItsRate) {
  // The registry is shared by the whole process; it is cleared here and at the end so that no test
  // sees another's values.
  machine::Registry::instance().clear();
  NamedProxy proxy("Tarvik", "Audio");
  // The order is rate, input channels, output channels, configuration, input bits, output bits.
  // The last five all differ, so two swapped values would show.
  proxy.setStreamConfig({48000, 4, 6, 1, 24, 16});
  const char settings[] = "SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings";
  proxy.storeStreamConfig(settings);
  // The rate is part of the key's name and not a value in it, so each rate keeps its own last
  // configuration.
  const AsioRegistry last("SOFTWARE\\ASIO\\Tarvik USB ASIO driver\\Settings\\Last_48000");
  struct Value {
    const char* name;
    uint32_t expected;
  };
  for (const Value& v :
       {Value{"IN_CHA", 4}, Value{"IN_RES", 24}, Value{"OUT_CHA", 6}, Value{"OUT_RES", 16}, Value{"CONFIG", 1}}) {
    SCOPED_TRACE(v.name);
    // No expected value is 0, so a value that was never read can't pass.
    uint32_t value = 0;
    EXPECT_TRUE(last.readDWORD(v.name, value, 0));
    EXPECT_EQ(value, v.expected);
  }
  machine::Registry::instance().clear();
}

}  // namespace

namespace {

TEST(DeviceProxy, TheFormatTableMarksWhatTheImageOffers) {
  NamedProxy proxy("Tarvik", "Audio");
  auto table = std::make_unique<FormatTable>();
  proxy.buildFormatTable(*table);
  EXPECT_EQ(table->configurationCount, 0u) << "no image";

  proxy.setImage(1);
  proxy.buildFormatTable(*table);
  ASSERT_EQ(table->configurationCount, 1u);
  const FormatTable::Configuration& first = table->configurations[0];
  // The indices are rate, resolution and channels minus one: [2][1] is 24 bits with 2 channels,
  // and [0][1] is 16 bits with 2 channels.
  EXPECT_EQ(first.output[indexFromRate(44100)][2][1], 1) << "44100 within the range";
  EXPECT_EQ(first.output[indexFromRate(96000)][2][1], 1);
  EXPECT_EQ(first.output[indexFromRate(192000)][2][1], 0);
  EXPECT_EQ(first.output[indexFromRate(44100)][2][0], 0) << "one channel is not offered";
  EXPECT_EQ(first.output[indexFromRate(44100)][0][1], 0) << "nor 16 bits out";
  EXPECT_EQ(first.input[indexFromRate(48000)][0][1], 1);
  EXPECT_EQ(first.input[indexFromRate(44100)][0][1], 0) << "input offers 48000 only";
  // The flags are 0 or 1, so their sum counts the marked cells of the whole output table, and a
  // stray mark outside the cells checked above would raise it.
  int marked = 0;
  for (const auto& rate : first.output) {
    for (const auto& resolution : rate) {
      for (uint8_t flag : resolution) {
        marked += flag;
      }
    }
  }
  EXPECT_EQ(marked, 5) << "the five rates of 32000..96000";

  proxy.setImage(6);
  proxy.buildFormatTable(*table);
  // The image announces 6 configurations, but the table stops at 4.
  EXPECT_EQ(table->configurationCount, 4u);
  proxy.setImage(0);
  proxy.buildFormatTable(*table);
  EXPECT_EQ(table->configurationCount, 0u);
  // The same table is used again, and this cell was 1 after the first build: each build clears the
  // old marks as well as the count.
  EXPECT_EQ(table->configurations[0].output[indexFromRate(44100)][2][1], 0);
}

}  // namespace

namespace {

// A device whose mixer block lives here: read and written as tarvusb would, or refused.
class MonitoredProxy : public VLDeviceProxy {
 public:
  MonitoredProxy() : VLDeviceProxy(3) {}
  // Fills the block even when it reports failure, so a caller that ignores the result would work
  // with plausible values.
  bool readDeviceControls(DeviceControls& out) const override {
    out = block;
    return readable;
  }
  bool writeDeviceControls(DeviceControls& in) const override {
    ++writes;
    block = in;
    return true;
  }

  // Mutable because the overridden methods are const although they change what the device holds.
  mutable DeviceControls block{};
  bool readable = true;
  mutable int writes = 0;
};

TEST(DeviceProxy, InputMonitoringNeedsBothMonitorWordsAndSwitchesTheWholeDevice) {
  struct Case {
    uint32_t switches;
    uint32_t hostControlled;
    bool readable;
    bool monitored;
  };
  // Clearing either word alone refuses monitoring. In the last case both words are non-zero, but
  // the read fails and nothing may be written.
  for (const Case c :
       {Case{1, 1, true, true}, Case{0, 1, true, false}, Case{1, 0, true, false}, Case{7, 9, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.switches << "/" << c.hostControlled << (c.readable ? "" : " unreadable"));
    MonitoredProxy proxy;
    proxy.block.mSwitchesPresent = c.switches;
    proxy.block.mInputMonitoringAsioControlled = c.hostControlled;
    proxy.readable = c.readable;
    EXPECT_EQ(proxy.canInputMonitor(), c.monitored);
    EXPECT_EQ(proxy.setInputMonitor(5, true), c.monitored);
    EXPECT_EQ(proxy.writes, c.monitored ? 1 : 0);
    // The block starts as zeros, so after a refusal this word is still untouched.
    EXPECT_EQ(proxy.block.mInputMonitoringOn, c.monitored ? 1 : 0);
    if (c.monitored) {
      // Input 5 switched monitoring on and input -1 switches it off through the same word, so the
      // number selects no channel.
      EXPECT_TRUE(proxy.setInputMonitor(-1, false));
      EXPECT_EQ(proxy.block.mInputMonitoringOn, 0);
    }
  }
}

}  // namespace
