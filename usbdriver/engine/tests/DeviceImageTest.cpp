// The device image of a descriptor set against one computed by hand, and hostile descriptor sets that must leave
// a bounded image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "DescriptorBytes.h"
#include "devices/StreamingAltSetting.h"
#include "engine/ConfigurationReading.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbInterface.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

// The three values come back as the first three 16-bit words of the expected image, at offsets 0,
// 2 and 4.
constexpr DeviceIdentity kPlain{0x1234, 0x5678, 0x0102};

class DeviceImageTest : public testing::Test {
 protected:
  // The list is a member and outlives the test body, so its configurations must be released before
  // the pool is verified, or they would be reported as held blocks.
  void TearDown() override {
    mConfigurations.releaseAll();
    nt::verifyPoolReleased(mDriver);
  }

  // Each successful call adds one configuration to mConfigurations, so repeated calls build a
  // device with several. The reader points into bytes, which callers pass as a temporary, so
  // image() can depend only on what the configuration took over during the call.
  bool read(const std::vector<std::uint8_t>& bytes, DeviceIdentity identity = kPlain) {
    const DeviceCapabilities capabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
    const DescriptorContext context{identity, capabilities, 0, 1};
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    return ConfigurationReading::readConfiguration(mConfigurations, reader, context);
  }

  std::unique_ptr<HWDeviceInfo> image(UCHAR numConfigurations = 1, DeviceIdentity identity = kPlain) {
    auto result = std::make_unique<HWDeviceInfo>();
    // The fill makes a byte that describeDevice fails to write show up as 0xA5 instead of passing
    // for a zero.
    std::memset(result.get(), 0xA5, sizeof(HWDeviceInfo));
    ConfigurationReading::describeDevice(*result, mConfigurations, identity, numConfigurations);
    return result;
  }

  // The order of the members matters: the scope needs the registered id, and the list comes last
  // so that it is built after the scope opens and destroyed before it closes.
  nt::DriverId mDriver = nt::registerDriver("device image test", nullptr);
  nt::DriverScope mScope{mDriver};
  ObjectList mConfigurations;
};

// Little-endian writes into a byte image.
struct Bytes {
  // The image starts as zeros at full size, so each byte a test does not set is a claim that the
  // real image holds zero there.
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(sizeof(HWDeviceInfo), 0);
  void u8(size_t at, std::uint8_t v) { data[at] = v; }
  // For example 0x1388 puts 0x88 at the offset and 0x13 in the byte after it.
  void u16(size_t at, std::uint16_t v) {
    u8(at, v & 0xFF);
    u8(at + 1, v >> 8);
  }
  void u32(size_t at, std::uint32_t v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  }
};

TEST_F(DeviceImageTest, ImageOfADescriptorSetMatchesTheHandComputedBytes) {
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader();
  set.audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {44100, 48000}).isoOut(0x01, 200);
  // Alternate 2 carries two formats and one endpoint. The image has an entry per format, so both
  // entries repeat the alternate number and the endpoint.
  set.audioStreaming(1, 2, 1).streamingGeneral().format(2, 16, {32000}).formatRange(1, 16, 8000, 96000);
  set.isoOut(0x01, 0x1388);
  ASSERT_TRUE(read(set.bytes()));

  Bytes expected;
  expected.u16(0, 0x1234);
  expected.u16(2, 0x5678);
  expected.u16(4, 0x0102);
  // The configuration count is the single byte at 6, and the configurations start at 8.
  expected.u8(6, 1);
  expected.u8(8, 4);  // iConfiguration
  expected.u8(9, 1);  // bConfigurationValue
  expected.u8(10, 2);
  expected.u8(13, 1);  // interface entry 0: audio control, no formats
  // Eight header bytes and four bytes of the configuration come before its interface entries. An
  // entry takes 4 + 16 x 96 = 1540 bytes, so the second one starts at 1552.
  const size_t interface1 = 8 + 4 + 1540;
  expected.u8(interface1, 1);
  expected.u8(interface1 + 1, 2);
  // One format comes from alternate 1 and two from alternate 2, while alternate 0 has none.
  expected.u8(interface1 + 2, 3);
  // The formats follow the four leading bytes of the interface entry, which puts the first at
  // 1556.
  const size_t format0 = interface1 + 4;
  expected.u8(format0, 1);
  expected.u8(format0 + 2, 1);
  expected.u8(format0 + 4, 24);
  expected.u8(format0 + 5, 2);
  // Byte 7 counts the discrete rates, which start at offset 16. With room for 16 rates of four
  // bytes each, the endpoints begin at 16 + 64 = 80.
  expected.u8(format0 + 7, 2);
  expected.u32(format0 + 16, 44100);
  expected.u32(format0 + 20, 48000);
  expected.u16(format0 + 80, 200);
  expected.u8(format0 + 82, 0x01);
  // Four endpoint slots of four bytes end the entry at 80 + 16 = 96, so the next format starts
  // there.
  const size_t format1 = format0 + 96;
  expected.u8(format1, 2);
  expected.u8(format1 + 2, 1);
  expected.u8(format1 + 4, 16);
  expected.u8(format1 + 5, 2);
  expected.u8(format1 + 7, 1);
  expected.u32(format1 + 16, 32000);
  expected.u16(format1 + 80, 0x1388);
  expected.u8(format1 + 82, 0x01);
  const size_t format2 = format1 + 96;
  expected.u8(format2, 2);
  expected.u8(format2 + 2, 1);
  expected.u8(format2 + 4, 16);
  expected.u8(format2 + 5, 1);
  // A continuous range sets byte 6 and leaves the rate count at 7 zero. Its limits go to offsets 8
  // and 12, and the discrete rates stay zero.
  expected.u8(format2 + 6, 1);
  expected.u32(format2 + 8, 8000);
  expected.u32(format2 + 12, 96000);
  expected.u16(format2 + 80, 0x1388);
  expected.u8(format2 + 82, 0x01);

  const auto actual = image();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(actual.get());
  // Padding and unused entries are compared too. The assertion stops at the first difference, so
  // the message names the lowest wrong offset.
  for (size_t i = 0; i < sizeof(HWDeviceInfo); ++i) {
    ASSERT_EQ(bytes[i], expected.data[i]) << "image offset " << i;
  }
}

TEST_F(DeviceImageTest, ConfigurationCountIsOneByteBoundedToFour) {
  DescriptorBytes set;
  set.configuration(0);
  // Five configurations are read and five are announced, one more than the image has room for, so
  // both the count and the copying have to stop at four.
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(read(set.bytes()));
  }
  const auto actual = image(5);
  EXPECT_EQ(actual->configurationCount, 4);
  // Byte 7 follows the one-byte count and must have been cleared over the 0xA5 fill.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(actual.get())[7], 0);
  EXPECT_EQ(actual->configurations[3].bConfigurationValue, 1);
}

// Every count of the image within its array.
void expectBounded(const HWDeviceInfo& info) {
  // A failed assertion in this helper returns from the helper only, so the test still goes on to
  // the case's own check.
  ASSERT_LE(info.configurationCount, HWDeviceInfo::kMaxConfigurations);
  EXPECT_EQ(info.reserved, 0);
  // The loops walk the whole arrays and not just the counted part. An entry left at the fill would
  // read 0xA5, or 165, and break the limits, so unused entries must be cleared as well.
  for (const HWConfigurationEntry& configuration : info.configurations) {
    ASSERT_LE(configuration.interfaceCount, HWConfigurationEntry::kMaxInterfaces);
    for (const HWInterfaceEntry& interface : configuration.interfaces) {
      ASSERT_LE(interface.formatCount, HWInterfaceEntry::kMaxFormats);
      for (const HWFormatEntry& entry : interface.formats) {
        ASSERT_LE(entry.endpointCount, HWFormatEntry::kMaxEndpoints);
        ASSERT_LE(entry.format.rateCount, HWFormatDescription::kMaxRates);
      }
    }
  }
}

// The bytes are built when the test runs, and check adds the expectation peculiar to the case
// after the common bounds have been tested. The name becomes the suffix of the test name, so it
// must be unique and made of letters, digits or underscores.
struct HostileCase {
  const char* name;
  std::function<DescriptorBytes()> build;
  std::function<void(const HWDeviceInfo&)> check;
};

// GoogleTest finds this overload by argument lookup. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class HostileDescriptorSets : public DeviceImageTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDescriptorSets, LeaveABoundedImage) {
  // Reading must succeed even for these sets: bad lengths and excess entries are cut down, not
  // refused.
  ASSERT_TRUE(read(GetParam().build().bytes()));
  const auto actual = image();
  expectBounded(*actual);
  GetParam().check(*actual);
}

// The index is the position in the array and is not checked, so k must stay below 16.
const HWInterfaceEntry& interfaceEntry(const HWDeviceInfo& info, int k) {
  return info.configurations[0].interfaces[k];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDescriptorSets,
    testing::Values(HostileCase{"TotalLengthLargerThanTheBytes",
                                [] {
                                  DescriptorBytes set;
                                  // The header claims 4000 bytes but far fewer follow. The real
                                  // end of the buffer has to win, and the format that is present
                                  // must still be found.
                                  set.configuration(2).totalLength(4000).audioStreaming(1, 0, 0);
                                  set.audioStreaming(1, 1, 1).format(2, 24, {48000}).isoOut(0x01, 200);
                                  return set;
                                },
                                [](const HWDeviceInfo& info) { EXPECT_EQ(interfaceEntry(info, 1).formatCount, 1); }},
                    HostileCase{"TotalLengthSmallerThanTheBytes",
                                [] {
                                  DescriptorBytes set;
                                  // Eighteen bytes cover the 9-byte configuration descriptor and
                                  // the 9-byte interface descriptor of alternate 0. Alternate 1
                                  // lies past that end, so interface 1 is known but has no format.
                                  set.configuration(2).totalLength(18).audioStreaming(1, 0, 0);
                                  set.audioStreaming(1, 1, 1).format(2, 24, {48000}).isoOut(0x01, 200);
                                  return set;
                                },
                                [](const HWDeviceInfo& info) {
                                  EXPECT_EQ(interfaceEntry(info, 1).bInterfaceNumber, 1);
                                  EXPECT_EQ(interfaceEntry(info, 1).formatCount, 0);
                                }},
                    HostileCase{"MoreThanSixteenFormats",
                                [] {
                                  DescriptorBytes set;
                                  set.configuration(2).audioStreaming(1, 0, 0);
                                  // Twelve alternates with two formats each give 24 formats for 16
                                  // places. Alternate a fills places 2a - 2 and 2a - 1, so the
                                  // last place, 15, belongs to alternate 8.
                                  for (std::uint8_t a = 1; a <= 12; ++a) {
                                    set.audioStreaming(1, a, 1).format(2, 24, {8000u + a}).format(2, 16, {9000u + a});
                                    set.isoOut(0x01, static_cast<std::uint16_t>(100 + a));
                                  }
                                  return set;
                                },
                                [](const HWDeviceInfo& info) {
                                  EXPECT_EQ(interfaceEntry(info, 1).formatCount, 16);
                                  EXPECT_EQ(interfaceEntry(info, 1).formats[15].bAlternateSetting, 8);
                                }},
                    HostileCase{
                        "InterfacesNumberedSixteenAndAbove",
                        [] {
                          DescriptorBytes set;
                          // Entries are placed by interface number, so 16 and 200 have no place
                          // among 0 to 15 and must not be written. The announced 40 interfaces are
                          // cut to 16.
                          set.configuration(40).audioStreaming(16, 0, 0).audioStreaming(200, 0, 0);
                          set.audioStreaming(3, 0, 0).audioStreaming(3, 1, 1).format(2, 24, {48000}).isoOut(0x01, 200);
                          return set;
                        },
                        [](const HWDeviceInfo& info) {
                          EXPECT_EQ(info.configurations[0].interfaceCount, 16);
                          // Interface 3 lands in entry 3 although it is the third interface in the
                          // set.
                          EXPECT_EQ(interfaceEntry(info, 3).formatCount, 1);
                          EXPECT_EQ(interfaceEntry(info, 15).bInterfaceNumber, 0);
                        }},
                    HostileCase{"HighBandwidthPacketSizeKeptRawAndMasked",
                                [] {
                                  DescriptorBytes set;
                                  set.configuration(2).audioStreaming(1, 0, 0);
                                  set.audioStreaming(1, 1, 1).format(2, 24, {48000}).isoOut(0x01, 0x0808);
                                  return set;
                                },
                                [](const HWDeviceInfo& info) {
                                  // The low 11 bits of 0x0808 are a packet size of 8, and bit 11
                                  // asks for a further transaction. The image keeps the word as it
                                  // came.
                                  EXPECT_EQ(interfaceEntry(info, 1).formats[0].endpoints[0].wMaxPacketSize, 0x0808);
                                  // Read whole, 0x0808 would look like 2056 bytes and seem ample.
                                  // Masked it is 8, while 48000 Hz with two 3-byte samples needs
                                  // 36 bytes in each 125 microsecond microframe, so no setting may
                                  // be found.
                                  EXPECT_EQ(findStreamingAltSetting(info, 0, 48000, 24, 2, false, true).found, 0);
                                }},
                    HostileCase{"MoreRatesThanTheEntryHolds",
                                [] {
                                  std::vector<std::uint32_t> rates;
                                  // Forty different rates meet an array of 16, and the five
                                  // endpoints added below meet an array of four. Both counts must
                                  // stop at the array size.
                                  for (std::uint32_t k = 0; k < 40; ++k) {
                                    rates.push_back(8000 + k);
                                  }
                                  DescriptorBytes set;
                                  set.configuration(2).audioStreaming(1, 0, 0);
                                  set.audioStreaming(1, 1, 5).format(2, 24, rates, 255);
                                  for (std::uint8_t e = 1; e <= 5; ++e) {
                                    set.isoOut(e, 200);
                                  }
                                  return set;
                                },
                                [](const HWDeviceInfo& info) {
                                  EXPECT_EQ(interfaceEntry(info, 1).formats[0].format.rateCount, 16);
                                  EXPECT_EQ(interfaceEntry(info, 1).formats[0].endpointCount, 4);
                                }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
