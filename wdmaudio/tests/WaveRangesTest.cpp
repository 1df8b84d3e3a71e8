// The wave filter's data ranges per device: the limits of the device rows, the adapter types, the mirror of an
// output-only device, the cap of 30 ranges, the fallback description and the relaxed format match.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "TestAudioChild.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "devices/KastroModel.h"
#include "devices/Vendor.h"
#include "machine/LogSink.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"
#include "wdmaudio/MMEWaveStream.h"

namespace wdmtest {
namespace {

// channels, minimum bits, maximum bits, rate
using Range = std::tuple<ULONG, ULONG, ULONG, ULONG>;
using Ranges = std::vector<Range>;

// With 88200 and 96000 in the list, a device row that drops those two rates shows it: only 44100
// and 48000 are left in its expected ranges.
const std::vector<ULONG> kFourRates = {44100, 48000, 88200, 96000};

// Makes one ImageFormat per direction, channel count and resolution, each holding the whole rate
// list. Channel counts {2, 4, 6} at {16, 24} bits give 12 formats, 6 of each direction. imageWith
// takes at most 16 formats per direction, so the product of counts and resolutions must not exceed
// that.
std::vector<ImageFormat> bothDirections(std::vector<UCHAR> channelCounts, std::vector<UCHAR> bits,
                                        const std::vector<ULONG>& rates) {
  std::vector<ImageFormat> formats;
  for (const bool output : {false, true}) {
    for (const UCHAR channels : channelCounts) {
      for (const UCHAR resolution : bits) {
        formats.push_back({output, channels, resolution, rates});
      }
    }
  }
  return formats;
}

// The 16-to-24-bit ranges of each channel count at each rate, rates outer.
Ranges stereoUp(std::vector<ULONG> channelCounts, const std::vector<ULONG>& rates) {
  // The order counts, because the tests compare whole vectors: {2, 4} at {44100, 48000} gives 2
  // and 4 channels at 44100, then 2 and 4 channels at 48000.
  Ranges ranges;
  for (const ULONG rate : rates) {
    for (const ULONG channels : channelCounts) {
      ranges.emplace_back(channels, 16, 24, rate);
    }
  }
  return ranges;
}

// Compares the data ranges that the wave filter publishes with tuples in a fixed order. A test
// first sets the device image, and where needed the adapter type, sub-device and settings, then
// calls describe(), which starts the adapter and keeps its filter description, and then reads each
// pin with ranges(). What the child hands out has to be in place before describe(), because the
// adapter asks for it when it starts.
class WaveRangesTest : public AudioChildTest {
 protected:
  // Starts the adapter on the image and reads the wave filter's description.
  void describe() {
    ASSERT_EQ(start(), STATUS_SUCCESS);
    ks::IFilterPort* wave = filter(u"Wave");
    ASSERT_NE(wave, nullptr);
    // Only a pointer is kept, so ranges() reads the filter's own descriptor and must run while
    // this adapter is still up.
    ASSERT_EQ(wave->description(&mDescription), STATUS_SUCCESS);
  }

  // Flattens a pin's descriptor into tuples in the order the pin lists them, so a range in the
  // wrong place fails a comparison just as a missing one does.
  Ranges ranges(ULONG pin) const {
    Ranges list;
    const KSPIN_DESCRIPTOR& ks = mDescription->Pins[pin].KsPinDescriptor;
    for (ULONG index = 0; index < ks.DataRangesCount; ++index) {
      // The descriptor holds pointers to the common KSDATARANGE head. The cast relies on that head
      // being the first member of KSDATARANGE_AUDIO, and the FormatSize check confirms that the
      // larger record is really there.
      const auto& range = *reinterpret_cast<const KSDATARANGE_AUDIO*>(ks.DataRanges[index]);
      EXPECT_EQ(range.DataRange.FormatSize, sizeof(KSDATARANGE_AUDIO));
      // Each range must stand for a single rate. The tuple carries only the maximum, so a range
      // spanning several rates would otherwise go unnoticed.
      EXPECT_EQ(range.MinimumSampleFrequency, range.MaximumSampleFrequency);
      list.emplace_back(range.MaximumChannels, range.MinimumBitsPerSample, range.MaximumBitsPerSample,
                        range.MaximumSampleFrequency);
    }
    return list;
  }

  // Null until describe() has succeeded, so ranges() may not be called before it.
  const PCFILTER_DESCRIPTOR* mDescription = nullptr;
};

// One device and what its two pins should offer. The index in configurations is the configuration
// number, which matters for the rows that search configuration 1. An empty capture or render list
// means that the pin offers no range at all.
struct DeviceCase {
  const char* name;
  DeviceIdentity identity;
  std::uint32_t type;
  std::uint32_t subDevice;
  std::vector<std::vector<ImageFormat>> configurations;
  Ranges capture;
  Ranges render;
};

// GoogleTest finds this overload through the parameter's namespace and prints the row's name for a
// failing case, where it would otherwise dump the bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DeviceCase> deviceCases() {
  // Both resolutions at three channel counts, so a row that limits channels or rates has something
  // to cut away.
  const auto wide = bothDirections({2, 4, 6}, {16, 24}, kFourRates);
  // Only 24-bit formats. Ordinary rows still expect ranges from 16 to 24 bits from it, so the
  // lower limit of a range does not come from the image.
  const auto stereo24 = bothDirections({2}, {24}, kFourRates);
  const auto id = [](Vendor vendor, std::uint16_t product) { return DeviceIdentity(vendorId(vendor), product, 0x100); };
  const DeviceIdentity plain = id(Vendor::Varnel, 0x7F01);
  const DeviceIdentity kastro = id(Vendor::Wellmark, kastroProductId(KastroModel::K2, 2));
  // A configurations value of {{}} is one configuration without formats, so the ranges such a row
  // expects cannot come from the image. The render mask rows agree with sub-device n standing for
  // bit n - 1: 0x2 silences sub-device 2, and 0x8 silences sub-device 4 but not 2. In the
  // output-only row the 4-channel format has 16 bits, yet its range reaches 24, and the capture
  // pin repeats the render list.
  return {
      {"an ordinary device: every channel count of the image at every rate",
       plain,
       MmeAdapterType_WholeDevice,
       1,
       {wide},
       stereoUp({2, 4, 6}, kFourRates),
       stereoUp({2, 4, 6}, kFourRates)},
      {"channel counts 2 to 4",
       id(Vendor::Solberg, 0x2501),
       MmeAdapterType_WholeDevice,
       1,
       {wide},
       stereoUp({2, 4}, kFourRates),
       stereoUp({2, 4}, kFourRates)},
      {"stereo 16 bits only, no 88.2 or 96 kHz: 24-bit formats find nothing",
       id(Vendor::OtherX01, 0x2601),
       MmeAdapterType_WholeDevice,
       1,
       {stereo24},
       {},
       {}},
      {"stereo 16 bits only, no 88.2 or 96 kHz",
       id(Vendor::OtherX02, 0x2701),
       MmeAdapterType_WholeDevice,
       1,
       {wide},
       stereoUp({2}, {44100, 48000}),
       stereoUp({2}, {44100, 48000})},
      {"stereo 16 to 24 bits, no 88.2 or 96 kHz",
       id(Vendor::OtherX06, 0x2801),
       MmeAdapterType_WholeDevice,
       1,
       {stereo24},
       stereoUp({2}, {44100, 48000}),
       stereoUp({2}, {44100, 48000})},
      {"a Spanholt of generation 1: 48 kHz stereo, the image not searched",
       identityOf(ListOnlyDevices::VostrelSpanholt1A),
       MmeAdapterType_WholeDevice,
       1,
       {{}},
       stereoUp({2}, {48000}),
       stereoUp({2}, {48000})},
      {"a Spanholt of generation 2",
       identityOf(ListOnlyDevices::VostrelSpanholt2C),
       MmeAdapterType_WholeDevice,
       1,
       {wide},
       stereoUp({2}, {48000}),
       stereoUp({2}, {48000})},
      {"the virtual cable: 44.1 and 48 kHz stereo",
       plain,
       MmeAdapterType_VirtualCable,
       1,
       {{}},
       stereoUp({2}, {44100, 48000}),
       stereoUp({2}, {44100, 48000})},
      {"a render mask of 0x2: the child of sub-device 2 renders nothing",
       id(Vendor::Pikard, 0x2208),
       MmeAdapterType_WholeDevice,
       2,
       {stereo24},
       stereoUp({2}, kFourRates),
       {}},
      {"a render mask of 0x2: another child renders",
       id(Vendor::Pikard, 0x2208),
       MmeAdapterType_WholeDevice,
       1,
       {stereo24},
       stereoUp({2}, kFourRates),
       stereoUp({2}, kFourRates)},
      {"a render mask of 0x8: the child of sub-device 4 renders nothing",
       id(Vendor::Pikard, 0x2209),
       MmeAdapterType_WholeDevice,
       4,
       {stereo24},
       stereoUp({2}, kFourRates),
       {}},
      {"a render mask of 0x8: sub-device 2 renders",
       id(Vendor::Pikard, 0x2209),
       MmeAdapterType_WholeDevice,
       2,
       {stereo24},
       stereoUp({2}, kFourRates),
       stereoUp({2}, kFourRates)},
      {"a stereo pair of an 18-channel device: stereo ranges only, one per rate",
       plain,
       MmeAdapterType_StereoPair,
       3,
       {bothDirections({18}, {16, 24}, {44100, 48000})},
       stereoUp({2}, {44100, 48000}),
       stereoUp({2}, {44100, 48000})},
      {"a device with output formats only offers them on the capture pin",
       plain,
       MmeAdapterType_WholeDevice,
       1,
       {{{true, 2, 24, {44100, 48000}}, {true, 4, 16, {48000}}}},
       {{2, 16, 24, 44100}, {2, 16, 24, 48000}, {4, 16, 24, 48000}},
       {{2, 16, 24, 44100}, {2, 16, 24, 48000}, {4, 16, 24, 48000}}},
      {"32 kHz is never offered",
       plain,
       MmeAdapterType_WholeDevice,
       1,
       {bothDirections({2}, {24}, {32000, 44100})},
       stereoUp({2}, {44100}),
       stereoUp({2}, {44100})},
      {"a Kastro recorder with two configurations searches configuration 1",
       kastro,
       MmeAdapterType_WholeDevice,
       1,
       {bothDirections({2}, {24}, {44100}), bothDirections({4}, {24}, {48000})},
       stereoUp({4}, {48000}),
       stereoUp({4}, {48000})},
      {"a Kastro recorder with one configuration searches configuration 0",
       kastro,
       MmeAdapterType_WholeDevice,
       1,
       {bothDirections({2}, {24}, {44100})},
       stereoUp({2}, {44100}),
       stereoUp({2}, {44100})},
  };
}

// Adds the parameter in a class of its own, so the TEST_F cases can go on using WaveRangesTest
// without one.
class DeviceRowTest : public WaveRangesTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceRowTest, ShapesTheRanges) {
  const DeviceCase& c = GetParam();
  // The release is passed on too, so that the image carries the row's whole identity and not
  // imageWith's default release.
  mImage = imageWith(c.identity.idVendor, c.identity.idProduct, c.configurations, c.identity.bcdDevice);
  mType = c.type;
  mSubDeviceId = c.subDevice;
  describe();
  // Both pins are checked in every row, because several rows differ only in what one direction
  // offers.
  EXPECT_EQ(ranges(MMEWave::kCapturePin), c.capture);
  EXPECT_EQ(ranges(MMEWave::kRenderPin), c.render);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceRowTest, ::testing::ValuesIn(deviceCases()),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                           // GoogleTest allows only letters, digits and underscores here, and the
                           // row names have spaces and colons. The number is the row's place in
                           // deviceCases(), so a row inserted in the middle renames those after
                           // it.
                           return "case" + std::to_string(info.index);
                         });

// 16 channel counts at two rates would make 32 ranges: the pin keeps the first 30, and the second rate still counts
// (no fallback description follows).
TEST_F(WaveRangesTest, APinHoldsAtMostThirtyRanges) {
  std::vector<UCHAR> counts;
  std::vector<ULONG> expectedCounts;
  // Gives 2, 4, up to 32, which is 16 counts. The last step reaches 34, well within a UCHAR.
  for (UCHAR channels = 2; channels <= 32; channels += 2) {
    counts.push_back(channels);
    expectedCounts.push_back(channels);
  }
  // One resolution only: 16 counts at 24 bits make 16 formats per direction, the most imageWith
  // takes. The two rates then double the ranges to 32.
  mImage = imageWith(0x1235, 0x8211, {bothDirections(counts, {24}, {44100, 48000})});
  // Emptied before the start, so that the check for the missing fallback message looks at this
  // start alone.
  machine::LogSink::instance().clear();
  describe();
  Ranges expected = stereoUp(expectedCounts, {44100, 48000});
  // Drops the last two of 32, which are 30 and 32 channels at 48000. The first rate fills 16
  // places, so place 30 is the 14th count of the second rate: 28 channels.
  expected.resize(30);
  // The 30th range is made at 16 bits and then full, so that its widening to 24 bits is refused too.
  expected.back() = Range{28, 16, 16, 48000};
  EXPECT_EQ(ranges(MMEWave::kRenderPin), expected);
  EXPECT_EQ(ranges(MMEWave::kCapturePin), expected);
  EXPECT_EQ(std::get<0>(expected.back()), 28u);
  EXPECT_FALSE(machine::LogSink::instance().contains("No Inputs or Outputs for system sound found.\n"));
}

TEST_F(WaveRangesTest, ADeviceWithoutOfferedFormatsFallsBackTo44100Stereo16) {
  struct Case {
    const char* name;
    DeviceIdentity identity;
    std::vector<std::vector<ImageFormat>> configurations;
    Ranges expected;
  };
  const DeviceIdentity kastro(vendorId(Vendor::Wellmark), kastroProductId(KastroModel::K2, 2), 0x100);
  // In the second case the first search looks at configuration 1, finds nothing there, and the
  // fallback then gets its 44100 Hz stereo range from configuration 0. In the first case the image
  // has only 32000 Hz, so the fallback has nothing to match in it.
  const Case cases[] = {
      {"only 32 kHz: the fallback finds nothing either",
       DeviceIdentity(0x1235, 0x8211, 0x100),
       {bothDirections({2}, {16}, {32000})},
       {}},
      {"a Kastro recorder whose configuration 1 is empty: the fallback searches configuration 0",
       kastro,
       {bothDirections({2}, {16}, {44100}), {}},
       stereoUp({2}, {44100})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mImage = imageWith(c.identity.idVendor, c.identity.idProduct, c.configurations);
    machine::LogSink::instance().clear();
    describe();
    // The message tells that the first search came up empty, not that the pins stay empty: it is
    // expected in both cases, although the second one ends with a range.
    EXPECT_TRUE(machine::LogSink::instance().contains("No Inputs or Outputs for system sound found.\n"));
    EXPECT_EQ(ranges(MMEWave::kRenderPin), c.expected);
    EXPECT_EQ(ranges(MMEWave::kCapturePin), c.expected);
    // describe() starts an adapter, so each case needs a fresh fixture. The SetUp after the last
    // case is paired with the TearDown that GoogleTest runs itself. Until the next describe(),
    // mDescription still belongs to the adapter just taken down.
    TearDown();
    SetUp();
  }
}

// A format of 4 channels meets a range of 8 only in the relaxed match, with the block align of its own channels;
// the stream then asks the device for the range's 8 channels.
TEST_F(WaveRangesTest, FewerEvenChannelsThanARangeMatchRelaxed) {
  // The only range is 8 channels at 48000 Hz, so none of the channel counts below can match it
  // exactly.
  mImage = imageWith(0x1235, 0x8211, {bothDirections({8}, {24}, {48000})});
  mSettings.mChannels.mOutChannels = 8;
  describe();
  struct Case {
    const char* name;
    WORD channels;
    WORD blockAlign;
    NTSTATUS expected;
  };
  // The block align is channels times 3 bytes, so 4 channels need 12. The second case gives 24,
  // which is right for the range's 8 channels but not for the format's own 4. The 3- and
  // 10-channel cases have a correct block align, which leaves the channel count as the reason for
  // the refusal.
  for (const Case& c : {Case{"4 channels, 4 x 3 bytes", 4, 12, STATUS_SUCCESS},
                        Case{"4 channels with the range's block align", 4, 24, STATUS_INVALID_DEVICE_REQUEST},
                        Case{"3 channels: odd", 3, 9, STATUS_INVALID_DEVICE_REQUEST},
                        Case{"10 channels: more than the range", 10, 30, STATUS_INVALID_DEVICE_REQUEST}}) {
    SCOPED_TRACE(c.name);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = pcmFormat(c.channels, 24, 48000);
    format.WaveFormatExt.Format.nBlockAlign = c.blockAlign;
    ks::WavePin* pin = nullptr;
    // Opened at the port and not through the fixture's openPin, so the pin is not noted for
    // TearDown and has to be closed here.
    EXPECT_EQ(wavePins()->openPin(MMEWave::kRenderPin, false, &format.DataFormat, 10, &pin), c.expected);
    if (pin != nullptr) {
      std::uint32_t config[MMEAdapter::kConfigWords];
      adapter()->getConfig(config);
      // The two sides differ on purpose: the device is asked for 8 channels, while the emulator
      // keeps the client's 4.
      EXPECT_EQ(config[2], 8u) << "the matched range's channels";
      EXPECT_EQ(adapter()->getRenderEmulator()->wdmChannels(), 4u);
      // Closed before the next case, because a render stream left open could get that case refused
      // for the wrong reason.
      pin->close();
    }
  }
}

}  // namespace
}  // namespace wdmtest
