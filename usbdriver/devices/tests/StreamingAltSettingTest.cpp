/*
 * Searches small hand-made device images for the alternate setting that can stream a requested
 * format. Each table row describes one image and one request, and imageWith turns the first half
 * into a HWDeviceInfo with a single configuration, interface and format entry. The rows then vary
 * one condition at a time: rate, resolution, channels, direction, packet size, or the special
 * treatment of some devices. The last cases leave the table to try counts that are too small or
 * too large.
 */
#include "devices/StreamingAltSetting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"

namespace {

// Bit 7 of the address gives the direction, as USB defines it: 0x82 is an input and 0x01 an
// output.
struct Endpoint {
  USHORT packetSize;
  UCHAR address;
};

// An image with one configuration whose interface entry 0 (bInterfaceNumber number) holds one format entry.
std::unique_ptr<HWDeviceInfo> imageWith(DeviceIdentity identity, UCHAR number, UCHAR alternate, bool range,
                                        const std::vector<Endpoint>& endpoints) {
  auto image = std::make_unique<HWDeviceInfo>();
  // Everything not set below stays zero, so the remaining entries of the image count as empty.
  std::memset(image.get(), 0, sizeof(HWDeviceInfo));
  image->idVendor = identity.idVendor;
  image->idProduct = identity.idProduct;
  image->bcdDevice = identity.bcdDevice;
  image->configurationCount = 1;
  HWConfigurationEntry& configuration = image->configurations[0];
  configuration.interfaceCount = 1;
  HWInterfaceEntry& interface = configuration.interfaces[0];
  interface.bInterfaceNumber = number;
  interface.formatCount = 1;
  HWFormatEntry& entry = interface.formats[0];
  entry.bAlternateSetting = alternate;
  // The entry is 24 bits and 2 channels in every image, so a mismatch in either has to come from
  // the request.
  entry.format.resolution = 24;
  entry.format.channels = 2;
  // A range covers any rate from 8000 to 96000, such as 44100. The other form offers exactly the
  // two rates listed, so 96000 is refused there.
  if (range) {
    entry.format.continuous = 1;
    entry.format.lowestRate = 8000;
    entry.format.highestRate = 96000;
  } else {
    entry.format.rateCount = 2;
    entry.format.rates[0] = 44100;
    entry.format.rates[1] = 48000;
  }
  for (const Endpoint& endpoint : endpoints) {
    // The count doubles as the write index. Nothing checks it against the array, so a case must
    // not list more endpoints than an entry can hold.
    entry.endpoints[entry.endpointCount++] = {endpoint.packetSize, endpoint.address, 0};
  }
  return image;
}

// Stands for a device without special treatment. The same 3-byte endpoint is refused for it and
// accepted for kSpanholt1.
constexpr DeviceIdentity kPlain{0x1234, 0x5678, 0x0100};

// The members up to endpoints describe the image, rate to output form the request, and found is
// the expected answer.
struct SearchCase {
  const char* name;
  DeviceIdentity identity;
  UCHAR number;
  UCHAR alternate;
  bool range;
  std::vector<Endpoint> endpoints;
  ULONG rate;
  ULONG resolution;
  ULONG channels;
  bool discreteOnly;
  bool output;
  bool found;
};

// GoogleTest finds this overload through the namespace of SearchCase and shows the case name in
// messages; without it the parameter would be printed as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* out) {
  *out << c.name;
}

class StreamingAltSettingSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(StreamingAltSettingSearch, FindsTheEntryThatStreamsTheFormat) {
  const SearchCase& c = GetParam();
  const auto image = imageWith(c.identity, c.number, c.alternate, c.range, c.endpoints);
  const HWStreamingAltSetting result =
      findStreamingAltSetting(*image, 0, c.rate, c.resolution, c.channels, c.discreteOnly, c.output);
  EXPECT_EQ(result.found != 0, c.found);
  // The other members are compared only for a match, so their values after a failed search are
  // left open.
  if (c.found) {
    EXPECT_EQ(result.configuration, 0);
    // This is an index into the image, not bInterfaceNumber: BulkOutputElsewhere has interface
    // number 2 and still expects 0.
    EXPECT_EQ(result.interfaceEntry, 0);
    EXPECT_EQ(result.formatEntry, 0);
    EXPECT_EQ(result.rate, c.rate);
    EXPECT_EQ(result.resolution, c.resolution);
    EXPECT_EQ(result.channels, c.channels);
  }
}

// For this device, interface 0 serves output and interface 1 input, both at alternate setting 1.
// The endpoints do not decide: output is found with none at all, and input although the only
// endpoint is an output of 8 bytes.
const DeviceIdentity kFixed = identityOf(DeviceKeys::X07);
const DeviceIdentity kSpanholt1 = identityOf(ListOnlyDevices::VostrelSpanholt1A);
const DeviceIdentity kBulk = identityOf(DeviceKeys::V01);

// For kPlain, packet sizes of 3 and 8 are refused while 16 and 200 pass. InputEndpointFound puts a
// small output endpoint first, so the search has to go past it to reach the input.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingAltSettingSearch,
    testing::Values(
        SearchCase{
            "RangeOfferedWhenNotDiscreteOnly", kPlain, 1, 1, true, {{200, 0x01}}, 44100, 24, 2, false, true, true},
        SearchCase{"RangeRefusedWhenDiscreteOnly", kPlain, 1, 1, true, {{200, 0x01}}, 44100, 24, 2, true, true, false},
        SearchCase{"SmallEndpointRefused", kPlain, 1, 1, true, {{8, 0x01}}, 44100, 24, 2, false, true, false},
        SearchCase{"DiscreteRateFound", kPlain, 1, 1, false, {{200, 0x01}}, 48000, 24, 2, true, true, true},
        SearchCase{"RateNotListed", kPlain, 1, 1, false, {{200, 0x01}}, 96000, 24, 2, false, true, false},
        SearchCase{"ResolutionDiffers", kPlain, 1, 1, false, {{200, 0x01}}, 48000, 16, 2, false, true, false},
        SearchCase{"ChannelsDiffer", kPlain, 1, 1, false, {{200, 0x01}}, 48000, 24, 4, false, true, false},
        SearchCase{"DirectionDiffers", kPlain, 1, 1, false, {{200, 0x01}}, 48000, 24, 2, false, false, false},
        SearchCase{
            "InputEndpointFound", kPlain, 1, 1, false, {{8, 0x01}, {200, 0x82}}, 48000, 24, 2, false, false, true},
        // The high-bandwidth bits do not count: 0x0808 is 8 bytes a transaction, 0x0810 16.
        SearchCase{"HighBandwidthBitsMasked", kPlain, 1, 1, false, {{0x0808, 0x01}}, 48000, 24, 2, false, true, false},
        SearchCase{"HighBandwidthSixteenBytes", kPlain, 1, 1, false, {{0x0810, 0x01}}, 48000, 24, 2, false, true, true},
        SearchCase{"FixedInterfaceOutputWithoutEndpoints", kFixed, 0, 1, false, {}, 48000, 24, 2, false, true, true},
        SearchCase{"FixedInterfaceInputNeedsInterfaceOne", kFixed, 0, 1, false, {}, 48000, 24, 2, false, false, false},
        SearchCase{"FixedInterfaceInput", kFixed, 1, 1, false, {{8, 0x01}}, 48000, 24, 2, false, false, true},
        SearchCase{
            "FixedInterfaceOtherAlternate", kFixed, 0, 2, false, {{200, 0x01}}, 48000, 24, 2, false, true, false},
        SearchCase{"Spanholt1ThreeBytes", kSpanholt1, 1, 1, false, {{3, 0x01}}, 48000, 24, 2, false, true, true},
        SearchCase{"PlainThreeBytes", kPlain, 1, 1, false, {{3, 0x01}}, 48000, 24, 2, false, true, false},
        // A bulk platform device takes its input only from interface 1: elsewhere its endpoints count as size 0.
        SearchCase{"BulkInputOnInterfaceOne", kBulk, 1, 1, false, {{512, 0x86}}, 48000, 24, 2, false, false, true},
        SearchCase{"BulkInputElsewhereRefused", kBulk, 2, 1, false, {{512, 0x86}}, 48000, 24, 2, false, false, false},
        SearchCase{"BulkOutputElsewhere", kBulk, 2, 1, false, {{512, 0x02}}, 48000, 24, 2, false, true, true}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(StreamingAltSettingSearchLimits, ConfigurationBeyondTheCountIsNotFound) {
  const auto image = imageWith(kPlain, 1, 1, false, {{200, 0x01}});
  // Index 1 is one past the only configuration. Setting the count to 0 then hides configuration 0
  // too, although its entry is still filled in.
  EXPECT_EQ(findStreamingAltSetting(*image, 1, 48000, 24, 2, false, true).found, 0);
  image->configurationCount = 0;
  EXPECT_EQ(findStreamingAltSetting(*image, 0, 48000, 24, 2, false, true).found, 0);
}

TEST(StreamingAltSettingSearchLimits, CorruptCountsAreBoundedByTheArrays) {
  const auto image = imageWith(kPlain, 1, 1, false, {});
  // Each count is raised to the highest value a byte can hold, so a search that trusted them would
  // run on past the arrays.
  image->configurationCount = 255;
  for (HWConfigurationEntry& configuration : image->configurations) {
    configuration.interfaceCount = 255;
    for (HWInterfaceEntry& interface : configuration.interfaces) {
      interface.formatCount = 255;
      for (HWFormatEntry& entry : interface.formats) {
        entry.endpointCount = 255;
        entry.format.rateCount = 255;
      }
    }
  }
  // No entry offers a rate of 12345, so no match can end the search early.
  EXPECT_EQ(findStreamingAltSetting(*image, 3, 12345, 24, 2, false, true).found, 0);
}

}  // namespace
