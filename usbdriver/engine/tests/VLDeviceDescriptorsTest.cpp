// The device object's descriptor reading, channel-configuration table and interface selection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DescriptorBytes.h"
#include "FakeKernelDevice.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "engine/AsyncPort.h"
#include "engine/UsbClassDescriptor.h"
#include "engine/UsbConfiguration.h"
#include "engine/UsbEndpoint.h"
#include "engine/UsbInterface.h"
#include "engine/VLDevice.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace {

// Feeds hand-built USB descriptor bytes to a VLDevice and checks what it makes of them. device()
// creates the object for one identity with its capability record, read() parses one configuration,
// buildChannelConfigurations fills the table of channel combinations, and selectInterfaces picks
// the alternates. The order counts: a selection needs a configuration already read, and the table
// of a Spanholt device steers its selection. selectInterfaces takes the settings by reference and
// writes back what it settled on, so tests compare the request with the result. kPlain is the
// identity used where a test names no device.
constexpr DeviceIdentity kPlain{0x1234, 0x5678, 0x0100};

// Audio control on 0, output on 1 and input on 2, each streaming alternate with one format at the rates.
DescriptorBytes classDevice(const std::vector<std::uint32_t>& rates, bool withInput = true) {
  DescriptorBytes set;
  // The count passed to configuration has to match the interfaces appended below, 3 with the input
  // and 2 without. Clock source 7 is what clockSourceId later reports.
  set.configuration(withInput ? 3 : 2).audioControl(0).controlHeader().clockSource(7);
  // Alternate 0 carries no format or endpoint and alternate 1 carries the data, the usual shape of
  // a USB audio streaming interface.
  set.audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, rates).isoOut(0x01, 200);
  if (withInput) {
    set.audioStreaming(2, 0, 0);
    set.audioStreaming(2, 1, 1).streamingGeneral().format(2, 24, rates).isoIn(0x82, 200);
  }
  return set;
}

class VLDeviceDescriptorsTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override { machine::LogSink::instance().clear(); }
  // Tests that build several devices delete mDevice themselves before the next one, so at most one
  // is left here; the pool check has to come after its release.
  void TearDown() override {
    delete mDevice;
    nt::verifyPoolReleased(mDriver);
  }

  // Overwrites mDevice without freeing it, so a second call in a test needs a delete first, after
  // which references to the earlier device are dead. The identity goes both into the descriptor
  // and into mCapabilities, since parsing and selection are handed that record separately.
  VLDevice& device(DeviceIdentity identity = kPlain, bool highSpeed = false) {
    mDevice = new (std::nothrow)
        VLDevice(reinterpret_cast<VlDriverSM*>(&mSharedBlock), u"\\Registry\\Test", &mKernelDevice, 0);
    DeviceDescriptorRecord& descriptor = mDevice->deviceDescriptor();
    descriptor.idVendor = identity.idVendor;
    descriptor.idProduct = identity.idProduct;
    descriptor.bcdDevice = identity.bcdDevice;
    descriptor.bNumConfigurations = 1;
    mDevice->setHighSpeed(highSpeed ? 1 : 0);
    mCapabilities = DeviceCapabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
    if (highSpeed) {
      mCapabilities.setType(0);
    }
    return *mDevice;
  }

  // A successful call adds a configuration to those already held: two calls give two, and
  // clearConfigurations starts again from none. The reader is built on the vector's own bytes,
  // which the caller keeps alive for the call.
  bool read(const std::vector<std::uint8_t>& bytes) {
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    return mDevice->readConfiguration(reader, mCapabilities);
  }

  // The device's two configurations, each of two interfaces with streaming alternates 1 to 7 (interface 0 out on
  // 0x02, interface 1 in on 0x81, 600 bytes each), then its channel table.
  bool readSpanholt1Configurations(VLDevice& d) {
    d.deviceDescriptor().bNumConfigurations = 2;
    DescriptorBytes set;
    set.configuration(2);
    for (std::uint8_t n = 0; n < 2; ++n) {
      for (std::uint8_t a = 0; a <= 7; ++a) {
        set.interface(n, a, a == 0 ? 0 : 1, 255, 0);
        if (a != 0) {
          // Bit 7 of the address makes 0x81 an input endpoint. Attributes 0x05 and 0x0D both mean
          // isochronous, asynchronous for the output and synchronous for the input.
          set.endpoint(n == 1 ? 0x81 : 0x02, n == 0 ? 0x05 : 0x0D, 600, 1);
        }
      }
    }
    // The same bytes are read twice, so the two configurations differ in their index alone, and
    // the table is built once both are in place.
    return read(set.bytes()) && read(set.bytes()) && d.buildChannelConfigurations();
  }

  static ChannelSettings settings(ULONG rate, ULONG inputs, ULONG outputs, ULONG bits) {
    ChannelSettings channels;
    channels.setDefaults();
    channels.mSampleRate = rate;
    channels.mInChannels = inputs;
    channels.mOutChannels = outputs;
    // One resolution serves both directions; a test that needs them apart changes one field
    // afterwards.
    channels.mInResolution = channels.mOutResolution = bits;
    return channels;
  }

  nt::DriverId mDriver = nt::registerDriver("vldevice descriptors test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  ULONG mSharedBlock = 0;
  VLDevice* mDevice = nullptr;
  DeviceCapabilities mCapabilities;
};

TEST_F(VLDeviceDescriptorsTest, ReadingAgainReplacesTheConfigurationsAndForgetsTheInterfaces) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({48000}).bytes()));
  ChannelSettings channels = settings(48000, 2, 2, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  ASSERT_NE(d.outInterface(), nullptr);
  // The selected interfaces belong to the configurations, so clearing must forget them too, or
  // outInterface would return a pointer to something already released.
  d.clearConfigurations();
  EXPECT_EQ(d.outInterface(), nullptr);
  EXPECT_EQ(d.controlInterface(), nullptr);
  // Repeated to show that the count stays at 1; memory kept from a round would turn up in the pool
  // check at the end.
  for (int k = 0; k < 3; ++k) {
    d.clearConfigurations();
    ASSERT_TRUE(read(classDevice({48000}).bytes()));
  }
  EXPECT_EQ(d.configurationCount(), 1);
}

TEST_F(VLDeviceDescriptorsTest, NoSelectionWhileTheDeviceIsBeingRemoved) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({48000}).bytes()));
  ChannelSettings channels = settings(48000, 2, 2, 24);
  // Set after a good read, so that the removal is what stands between this request and a
  // selection.
  mKernelDevice.mRemovalInProgress = true;
  EXPECT_FALSE(d.selectInterfaces(channels, mCapabilities));
  EXPECT_EQ(d.outInterface(), nullptr);
}

TEST_F(VLDeviceDescriptorsTest, EmptyOrUnparsableSetsAreRefused) {
  device();
  EXPECT_FALSE(read({}));
  // Nine bytes of a lone interface descriptor (type 4), with no configuration descriptor in front.
  EXPECT_FALSE(read({9, 4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(mDevice->configurationCount(), 0);
}

TEST_F(VLDeviceDescriptorsTest, RawPatchesApplyOnlyWhereTheCopyHoldsThem) {
  VLDevice& d = device(identityOf(DeviceKeys::X14));
  DescriptorBytes set;
  set.configuration(1).interface(0, 0, 0, 255, 0);
  ASSERT_TRUE(read(set.bytes()));
  // The configuration descriptor takes bytes 0 to 8, so the interface's class is byte 14 and its
  // subclass byte 15. The set was built with subclass 0; the 2 comes from the patch.
  EXPECT_EQ(d.getConfigDescriptor(0)->findInterface(0)->interfaceSubClass(), 2);

  // wTotalLength 15 cuts the copy before byte 15: the patch of byte 14 lands, that of byte 15 does not.
  d.clearConfigurations();
  set.totalLength(15);
  ASSERT_TRUE(read(set.bytes()));
  EXPECT_EQ(d.getConfigDescriptor(0)->rawLength(), 15u);
}

TEST_F(VLDeviceDescriptorsTest, CapabilityByte15MakesMonoStereoAndStreamingEndpointsBulk) {
  VLDevice& d = device(identityOf(DeviceKeys::X52));
  ASSERT_EQ(mCapabilities.mBulkQuirk, 1);
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader().audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(1, 16, {48000}).isoIn(0x82, 200);
  ASSERT_TRUE(read(set.bytes()));
  UsbInterface* alternate = d.getConfigDescriptor(0)->findInterface(1)->findAlternate(1);
  // Index 0 holds the AS_GENERAL descriptor.
  EXPECT_EQ(alternate->classDescriptorAt(1)->channels(), 2u);
  EXPECT_TRUE(alternate->endpointAt(0)->isBulkIn());
}

TEST_F(VLDeviceDescriptorsTest, X38LosesRatesAndMonoFormats) {
  VLDevice& d = device(identityOf(DeviceKeys::X38));
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader().audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {32000, 44100, 96000}).format(1, 24, {44100});
  set.isoOut(0x01, 200);
  ASSERT_TRUE(read(set.bytes()));
  UsbInterface* alternate = d.getConfigDescriptor(0)->findInterface(1)->findAlternate(1);
  const UsbClassDescriptor* stereo = alternate->classDescriptorAt(1);
  // Unwanted rates become 0 in their places instead of being taken out, so 44100 keeps index 1 and
  // a reader of the list must step over zeros.
  EXPECT_EQ(stereo->rateAt(0), 0u);
  EXPECT_EQ(stereo->rateAt(1), 44100u);
  EXPECT_EQ(stereo->rateAt(2), 0u);
  // A dropped format stays in the list and merely stops counting as Type I, so it can still be
  // reached by its index.
  EXPECT_FALSE(alternate->classDescriptorAt(2)->isFormatTypeI());
}

TEST_F(VLDeviceDescriptorsTest, X18LosesItsMidiInterfaceAndWideFormats) {
  VLDevice& d = device(identityOf(DeviceKeys::X18));
  DescriptorBytes set;
  set.configuration(3).audioControl(0).controlHeader().audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {48000}).format(6, 24, {48000}).isoOut(0x01, 200);
  // Class 1 with subclass 3 is a MIDI streaming interface in the USB audio class.
  set.interface(2, 0, 2, 1, 3);
  ASSERT_TRUE(read(set.bytes()));
  const UsbConfiguration* configuration = d.getConfigDescriptor(0);
  // The interface is still found by its number; with class 0 the MIDI search passes over it.
  EXPECT_EQ(configuration->findInterface(2)->interfaceClass(), 0);
  EXPECT_EQ(configuration->findMidiStreamingInterface(), nullptr);
  UsbInterface* alternate = configuration->findInterface(1)->findAlternate(1);
  EXPECT_TRUE(alternate->classDescriptorAt(1)->isFormatTypeI());
  EXPECT_FALSE(alternate->classDescriptorAt(2)->isFormatTypeI());
}

TEST_F(VLDeviceDescriptorsTest, Spanholt1BandwidthCheck) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt1A));
  EXPECT_TRUE(d.addChannelConfiguration(48000, 2, 16, 2, 16, 1023, 1068));
  // 8 channels at 24 bits need 48 × 8 × 3 = 1152 bytes each millisecond, more than both limits,
  // while 2 channels at 16 bits need 48 × 2 × 2 = 192.
  EXPECT_FALSE(d.addChannelConfiguration(48000, 8, 24, 0, 0, 1023, 1068));
  EXPECT_FALSE(d.addChannelConfiguration(48000, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(d.addChannelConfiguration(48000, 0, 16, 2, 16, 1023, 1068));
  EXPECT_FALSE(d.addChannelConfiguration(48000, 0, 24, 2, 16, 1023, 1068));
  // The entry without inputs is found with input resolution 0, though it was added with 16.
  EXPECT_TRUE(d.hasChannelConfiguration(48000, 0, 0, 2, 16));
  // Two of the five calls above were accepted, and the refused ones leave no entry. The valid
  // indices are 0 and 1, so index 2 gives null.
  EXPECT_EQ(d.channelConfigurationCount(), 2u);
  EXPECT_EQ(d.channelConfigurationAt(2), nullptr);
}

TEST_F(VLDeviceDescriptorsTest, ChannelTableIsFullAtSixtyFour) {
  VLDevice& d = device();
  for (ULONG k = 0; k < 64; ++k) {
    // The rates run from 1000 to 1063, so the 64 entries differ from one another and the refusal
    // below comes from the full table, not from a duplicate.
    ASSERT_TRUE(d.addChannelConfiguration(1000 + k, 2, 16, 2, 16, 0, 0));
  }
  EXPECT_FALSE(d.addChannelConfiguration(9999, 2, 16, 2, 16, 0, 0));
}

TEST_F(VLDeviceDescriptorsTest, Spanholt1TableAndImageAreBuilt) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt1A));
  // No descriptors have been read here: the identity is enough to build this table.
  ASSERT_TRUE(d.buildChannelConfigurations());
  EXPECT_TRUE(d.hasChannelConfiguration(48000, 6, 16, 2, 16));
  EXPECT_FALSE(d.hasChannelConfiguration(48000, 8, 24, 0, 16));
  EXPECT_FALSE(d.hasChannelConfiguration(48000, 6, 16, 4, 24));
  const HWDeviceInfo* image = d.getDeviceInfoRecord(false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->idVendor, d.identity().idVendor);
}

// A streaming pipe is sized for one 1 ms packet of the rate with its margin (50 frames at 48 kHz), held to the
// endpoint's packet size; a rate without a row gives 0, and an endpoint of whole packets only is left alone.
TEST_F(VLDeviceDescriptorsTest, APipeIsSizedForOnePacketOfTheRate) {
  VLDevice& d = device();
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader();
  set.audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {48000, 22050}).isoOut(0x01, 400);
  set.audioStreaming(1, 2, 1).streamingGeneral().format(2, 24, {48000}).isoOut(0x01, 200);
  // The 0x80 in the class endpoint descriptor sets the audio class bit for whole packets only,
  // which maxPacketsOnly reports.
  set.audioStreaming(1, 3, 1).streamingGeneral().format(2, 24, {48000}).isoOut(0x01, 400).classEndpoint(0x80, 0, 0);
  ASSERT_TRUE(read(set.bytes()));
  UsbInterface* streaming = d.getConfigDescriptor(0)->findInterface(1);
  UsbEndpoint* wide = streaming->findAlternate(1)->findIsocOutEndpoint();
  UsbEndpoint* narrow = streaming->findAlternate(2)->findIsocOutEndpoint();
  UsbEndpoint* whole = streaming->findAlternate(3)->findIsocOutEndpoint();
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(whole->maxPacketsOnly(), 0);
  mKernelDevice.mTransferSizes.clear();
  EXPECT_TRUE(d.setPipeTransferSize(wide, 48000));
  EXPECT_TRUE(d.setPipeTransferSize(narrow, 48000));
  EXPECT_TRUE(d.setPipeTransferSize(wide, 22050));
  EXPECT_TRUE(d.setPipeTransferSize(whole, 48000));
  EXPECT_TRUE(d.setPipeTransferSize(nullptr, 48000));
  // Five calls leave three sizes: 50 frames × 2 channels × 3 bytes = 300 fits the 400-byte
  // endpoint, the same 300 is cut to 200 on the narrow one, and 22050 adds the 0. The whole-packet
  // endpoint and the null one add nothing yet still report success.
  EXPECT_EQ(mKernelDevice.mTransferSizes, (std::vector<ULONG>{300, 200, 0}));
}

// X17 streams one format both ways: a direction stored without channels takes the other's count and resolution.
// T07 and T08 are stored with 2 and 2.
TEST_F(VLDeviceDescriptorsTest, StoredChannelCountsTheDescriptorsAskFor) {
  struct Case {
    KnownDevice device;
    ULONG inChannels, inResolution, outChannels, outResolution;
    ULONG wantIn, wantInResolution, wantOut, wantOutResolution;
  };
  // A row gives the stored input count and resolution, the stored output count and resolution,
  // then the four wanted ones. In the first row 0 inputs beside 4 outputs at 24 bits become 4 at
  // 24; the third row has channels both ways and stays as it is.
  const Case cases[] = {
      {DeviceKeys::X17, 0, 16, 4, 24, 4, 24, 4, 24}, {DeviceKeys::X17, 6, 24, 0, 16, 6, 24, 6, 24},
      {DeviceKeys::X17, 2, 16, 4, 24, 2, 16, 4, 24}, {DeviceKeys::T07, 8, 24, 0, 24, 2, 24, 2, 24},
      {DeviceKeys::T08, 0, 24, 6, 24, 2, 24, 2, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(entryOf(c.device).key);
    delete mDevice;
    device(identityOf(c.device));
    // The settings live in the fake kernel device, so they outlast the deleted device object. They
    // must be filled before the read, which is the step that corrects them.
    ChannelSettings& stored = mKernelDevice.mSettings.mChannels;
    stored.mInChannels = c.inChannels;
    stored.mInResolution = c.inResolution;
    stored.mOutChannels = c.outChannels;
    stored.mOutResolution = c.outResolution;
    ASSERT_TRUE(read(classDevice({44100}).bytes()));
    EXPECT_EQ(stored.mInChannels, c.wantIn);
    EXPECT_EQ(stored.mInResolution, c.wantInResolution);
    EXPECT_EQ(stored.mOutChannels, c.wantOut);
    EXPECT_EQ(stored.mOutResolution, c.wantOutResolution);
  }
}

// The interface selection binds the vendor port of a Spanholt device to interface 4 of the chosen configuration.
TEST_F(VLDeviceDescriptorsTest, TheSelectionBindsTheVendorPortOfASpanholtDevice) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt2A), true);
  DescriptorBytes set;
  set.configuration(4).audioControl(0).controlHeader();
  set.audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {48000}).isoOut(0x01, 200);
  set.audioStreaming(2, 0, 0);
  set.audioStreaming(2, 1, 1).streamingGeneral().format(2, 24, {48000}).isoIn(0x82, 200);
  // Interface 4 is the fourth in the set, as number 3 is absent, so it has to be found by its
  // number and not by its position. Attributes 0x02 make both endpoints bulk, one in each
  // direction.
  set.interface(4, 0, 2, 255, 0).endpoint(0x04, 0x02, 512, 0).endpoint(0x84, 0x02, 512, 0);
  ASSERT_TRUE(read(set.bytes()));
  EXPECT_EQ(d.asyncPort().boundInterface(), nullptr);
  ChannelSettings channels = settings(48000, 2, 2, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  ASSERT_NE(d.asyncPort().boundInterface(), nullptr);
  EXPECT_EQ(d.asyncPort().boundInterface()->interfaceNumber(), 4);
}

// Two selections one after the other with different rates each choose the output alternate afresh.
TEST_F(VLDeviceDescriptorsTest, ConsecutiveSelectionsChooseTheOutputAlternateAfresh) {
  VLDevice& d = device();
  DescriptorBytes set;
  set.configuration(2).audioControl(0).controlHeader();
  set.audioStreaming(1, 0, 0);
  set.audioStreaming(1, 1, 1).streamingGeneral().format(2, 24, {44100}).isoOut(0x01, 200);
  set.audioStreaming(1, 2, 1).streamingGeneral().format(2, 24, {48000}).isoOut(0x01, 200);
  ASSERT_TRUE(read(set.bytes()));
  // The third round goes back to 44100, so an alternate remembered from the second round would be
  // noticed. Fresh settings in each round keep the written-back values out of the next request.
  for (const auto& [rate, alternate] : {std::pair{44100u, 1}, std::pair{48000u, 2}, std::pair{44100u, 1}}) {
    SCOPED_TRACE(rate);
    ChannelSettings channels = settings(rate, 0, 2, 24);
    ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
    EXPECT_EQ(channels.mSampleRate, rate);
    ASSERT_NE(d.outInterface(), nullptr);
    EXPECT_EQ(d.outInterface()->alternateSetting(), alternate);
  }
}

// A Spanholt generation 2 device: its table holds the combinations both interfaces offer (alternates made from
// the interrupt packet sizes, 28 bytes a channel after a 32-byte head), and its selection starts from the last.
TEST_F(VLDeviceDescriptorsTest, Spanholt2TableAndSelectionFromItsLastEntry) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt2A), true);
  DescriptorBytes set;
  set.configuration(3).interface(0, 0, 0, 255, 0);
  for (const auto& [number, address] : {std::pair<std::uint8_t, std::uint8_t>{1, 0x81}, {2, 0x02}}) {
    set.interface(number, 0, 0, 255, 0);
    // Attributes 0x03 make an interrupt endpoint, and its packet size gives the channels: (88 −
    // 32) / 28 = 2 here and (144 − 32) / 28 = 4 in the next alternate.
    set.interface(number, 1, 1, 255, 0).endpoint(address, 0x03, 32 + 28 * 2, 1);
    set.interface(number, 2, 1, 255, 0).endpoint(address, 0x03, 32 + 28 * 4, 1);
  }
  ASSERT_TRUE(read(set.bytes()));
  ASSERT_TRUE(d.buildChannelConfigurations());
  EXPECT_EQ(d.channelConfigurationCount(), 4u);
  for (ULONG inputs : {2u, 4u}) {
    for (ULONG outputs : {2u, 4u}) {
      EXPECT_TRUE(d.hasChannelConfiguration(48000, inputs, 32, outputs, 32)) << inputs << "/" << outputs;
    }
  }
  ChannelSettings channels = settings(44100, 2, 2, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  // The request for 44100 Hz, 2 and 2 channels and 24 bits gives way to the last table entry:
  // 48000 Hz, 4 and 4 channels, 32 bits.
  EXPECT_EQ(channels.mSampleRate, 48000u);
  EXPECT_EQ(channels.mInChannels, 4u);
  EXPECT_EQ(channels.mOutChannels, 4u);
  EXPECT_EQ(channels.mInResolution, 32u);
}

// A Spanholt generation 1 device streams its second configuration: 6 inputs and 2 outputs at 16 bits, a
// combination of its table, use input alternate 5 and output alternate 2.
TEST_F(VLDeviceDescriptorsTest, Spanholt1TakesTheAlternatesOfATableCombination) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt1A));
  ASSERT_TRUE(readSpanholt1Configurations(d));
  ASSERT_TRUE(d.hasChannelConfiguration(48000, 6, 16, 2, 16));
  ChannelSettings channels = settings(48000, 6, 2, 16);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  // The index counts from 0, so 1 is the second configuration; the caller learns the choice
  // through the settings.
  EXPECT_EQ(channels.mConfiguration, 1u);
  ASSERT_NE(d.inInterface(), nullptr);
  ASSERT_NE(d.outInterface(), nullptr);
  EXPECT_EQ(d.inInterface()->alternateSetting(), 5);
  EXPECT_EQ(d.outInterface()->alternateSetting(), 2);
  EXPECT_EQ(channels.mInChannels, 6u);
  EXPECT_EQ(channels.mOutChannels, 2u);
}

// A bulk platform device at high speed stored with 0 inputs and 0 outputs gets its table's counts before the
// search, and streams them.
TEST_F(VLDeviceDescriptorsTest, ABulkPlatformDeviceWithoutStoredCountsGetsItsTableCounts) {
  VLDevice& d = device(identityOf(DeviceKeys::V01), true);
  DescriptorBytes set;
  set.configuration(3);
  // Interface 0 carries the bulk output 0x02 and interface 1 the bulk input 0x86, each in
  // alternate 1. Interface 2 has a bulk pair of its own, which must not be taken for the streams.
  set.interface(0, 0, 0, 255, 0).interface(0, 1, 2, 255, 0).endpoint(0x02, 0x02, 512, 0).endpoint(0x03, 0x05, 4, 1);
  set.interface(1, 0, 0, 255, 0).interface(1, 1, 1, 255, 0).endpoint(0x86, 0x02, 512, 0);
  set.interface(2, 0, 2, 255, 0).endpoint(0x04, 0x02, 512, 0).endpoint(0x85, 0x02, 512, 0);
  ASSERT_TRUE(read(set.bytes()));
  ChannelSettings channels = settings(44100, 0, 0, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  // The counts go from 0 to 16 each way while the requested rate is kept.
  EXPECT_EQ(channels.mInChannels, 16u);
  EXPECT_EQ(channels.mOutChannels, 16u);
  EXPECT_EQ(channels.mSampleRate, 44100u);
  ASSERT_NE(d.outInterface(), nullptr);
  EXPECT_EQ(d.outInterface()->interfaceNumber(), 0);
  ASSERT_NE(d.inInterface(), nullptr);
  EXPECT_EQ(d.inInterface()->interfaceNumber(), 1);
}

// At full speed a bulk platform device is a class-compliant one: its stored counts 0/0 are not replaced by its
// table's, so the first search fails and the next tries 2 inputs and 2 outputs at 44100 Hz and 16 bits.
TEST_F(VLDeviceDescriptorsTest, ABulkPlatformDeviceAtFullSpeedSearchesFromTwoAndTwo) {
  VLDevice& d = device(identityOf(DeviceKeys::V01), false);
  DescriptorBytes set;
  // Streaming on interfaces 2 and 3: the completion of the older platform's devices rewrites interface 1.
  set.configuration(3).audioControl(0);
  set.audioStreaming(2, 0, 0);
  set.audioStreaming(2, 1, 1).streamingGeneral().format(2, 16, {44100}).isoOut(0x01, 200);
  set.audioStreaming(3, 0, 0);
  set.audioStreaming(3, 1, 1).streamingGeneral().format(2, 16, {44100}).isoIn(0x82, 200);
  ASSERT_TRUE(read(set.bytes()));
  // Neither the rate nor the resolution asked for is in the descriptors, so the rate, the counts
  // and the resolutions checked below all differ from this request.
  ChannelSettings channels = settings(48000, 0, 0, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  EXPECT_EQ(channels.mSampleRate, 44100u);
  EXPECT_EQ(channels.mInChannels, 2u);
  EXPECT_EQ(channels.mOutChannels, 2u);
  EXPECT_EQ(channels.mInResolution, 16u);
  EXPECT_EQ(channels.mOutResolution, 16u);
  ASSERT_NE(d.outInterface(), nullptr);
  EXPECT_EQ(d.outInterface()->interfaceNumber(), 2);
  ASSERT_NE(d.inInterface(), nullptr);
  EXPECT_EQ(d.inInterface()->interfaceNumber(), 3);
}

// A Spanholt generation 1 device asked for a combination its table does not hold (6 inputs at 16 bits and 4
// outputs at 24 bits) takes the bounded search instead of the table's alternates: there 4 outputs exist only at
// 16 bits (alternate 4), which the search reaches at 48000 Hz.
TEST_F(VLDeviceDescriptorsTest, Spanholt1OutsideItsTableFallsBackToTheSearch) {
  VLDevice& d = device(identityOf(ListOnlyDevices::VostrelSpanholt1A));
  ASSERT_TRUE(readSpanholt1Configurations(d));
  ASSERT_FALSE(d.hasChannelConfiguration(48000, 6, 16, 4, 24));
  ChannelSettings channels = settings(48000, 6, 4, 16);
  channels.mOutResolution = 24;
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  // This message belongs to the table route. SetUp emptied the log, so its absence shows that the
  // selection went through the search.
  EXPECT_FALSE(machine::LogSink::instance().contains("valid for Vostrel Spanholt(1)"));
  ASSERT_NE(d.inInterface(), nullptr);
  ASSERT_NE(d.outInterface(), nullptr);
  EXPECT_EQ(d.inInterface()->alternateSetting(), 5);
  EXPECT_EQ(d.outInterface()->alternateSetting(), 4);
  EXPECT_EQ(channels.mSampleRate, 48000u);
  EXPECT_EQ(channels.mInChannels, 6u);
  EXPECT_EQ(channels.mOutChannels, 4u);
  EXPECT_EQ(channels.mOutResolution, 16u);
}

// X4 to X7 stream the channel limits their firmware answer gives (byte 4 × 2 and byte 3 × 2; 4 and 4 for X4
// to X6; at most 2 at full speed): the descriptor completion gives interface 0 the second limit and interface 1
// the first, and the selection asks for the first as inputs and the second as outputs.
TEST_F(VLDeviceDescriptorsTest, TheChannelLimitDevicesStreamTheirFirmwaresLimits) {
  struct Case {
    KnownDevice key;
    bool highSpeed;
    ULONG inputs;
    ULONG outputs;
  };
  // The firmware answer below has 3 in byte 3 and 4 in byte 4, so the first row is 4 × 2 = 8
  // inputs and 3 × 2 = 6 outputs; the other rows show the fixed 4 and the full-speed cap of 2 for
  // the same answer.
  const Case cases[] = {
      {DeviceLabels::X7, true, 8, 6}, {DeviceLabels::X4, true, 4, 4}, {DeviceLabels::X7, false, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.inputs << "/" << c.outputs << (c.highSpeed ? " high speed" : ""));
    delete mDevice;
    VLDevice& d = device(identityOf(c.key), c.highSpeed);
    mKernelDevice.mInAnswer = {1, 2, 47, 3, 4};
    // Has to precede the read, because the completion of the descriptors uses the limits this call
    // puts into mCapabilities.
    d.readFirmwareVersion(mCapabilities);
    ASSERT_EQ(mCapabilities.getInChannels(), static_cast<std::int32_t>(c.inputs));
    ASSERT_EQ(mCapabilities.getOutChannels(), static_cast<std::int32_t>(c.outputs));
    DescriptorBytes set;
    set.configuration(2);
    for (std::uint8_t n = 0; n < 2; ++n) {
      set.interface(n, 0, 0, 255, 0).interface(n, 1, 1, 255, 0).endpoint(n == 1 ? 0x81 : 0x02, 0x05, 600, 1);
    }
    ASSERT_TRUE(read(set.bytes()));
    // The 2 and 2 channels at 16 bits asked for do not decide the outcome: the limits and 24 bits
    // do.
    ChannelSettings channels = settings(48000, 2, 2, 16);
    ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
    EXPECT_EQ(channels.mInChannels, c.inputs);
    EXPECT_EQ(channels.mOutChannels, c.outputs);
    EXPECT_EQ(channels.mInResolution, 24u);
    EXPECT_EQ(channels.mSampleRate, 48000u);
    ASSERT_NE(d.inInterface(), nullptr);
    EXPECT_EQ(d.inInterface()->interfaceNumber(), 1);
    ASSERT_NE(d.outInterface(), nullptr);
    EXPECT_EQ(d.outInterface()->interfaceNumber(), 0);
  }
}

// The Kovo's raw patch makes its first three interface descriptors audio ones (control, then streaming for
// interface 1 and its alternate 1); its completion then gives that alternate the fixed format: 2 channels, 24
// bits, 44100 and 48000 Hz.
TEST_F(VLDeviceDescriptorsTest, TheKovoIsPatchedIntoAnAudioDeviceWithItsFixedFormat) {
  device(identityOf(DeviceLabels::D2));
  DescriptorBytes set;
  // All three are built with vendor class 255, so an audio class found later comes from the patch.
  // The endpoint that follows belongs to the last one, alternate 1.
  set.configuration(2).interface(0, 0, 0, 255, 0).interface(1, 0, 0, 255, 0).interface(1, 1, 1, 255, 0);
  set.endpoint(0x01, 0x05, 200, 1);
  ASSERT_TRUE(read(set.bytes()));
  const UsbConfiguration* configuration = mDevice->getConfigDescriptor(0);
  ASSERT_NE(configuration, nullptr);
  ASSERT_NE(configuration->findInterface(0), nullptr);
  EXPECT_TRUE(configuration->findInterface(0)->isAudioControl());
  UsbInterface* streaming = configuration->findInterface(1);
  ASSERT_NE(streaming, nullptr);
  UsbInterface* alternate = streaming->findAlternate(1);
  ASSERT_NE(alternate, nullptr);
  for (const UsbInterface* each : {streaming, alternate}) {
    EXPECT_EQ(each->interfaceClass(), 1);
    EXPECT_EQ(each->interfaceSubClass(), 2);
  }
  // The bytes hold no class descriptors, so index 0 is the format that the completion added.
  const UsbClassDescriptor* format = alternate->classDescriptorAt(0);
  ASSERT_NE(format, nullptr);
  ASSERT_TRUE(format->isFormatTypeI());
  EXPECT_EQ(format->channels(), 2u);
  EXPECT_EQ(format->resolution(), 24u);
  ASSERT_EQ(format->rateCount(), 2u);
  EXPECT_EQ(format->rateAt(0), 44100u);
  EXPECT_EQ(format->rateAt(1), 48000u);
}

// The names clients show: empty ones filled in, and the devices that are renamed get their names.
TEST_F(VLDeviceDescriptorsTest, TheTableBuildFixesTheDeviceNames) {
  VLDevice& plain = device();
  // A zero first byte makes the text empty. The accessors give the device's own buffers, so this
  // changes what the table build sees.
  plain.manufacturerText()[0] = 0;
  plain.productText()[0] = 0;
  plain.buildChannelConfigurations();
  EXPECT_STREQ(plain.manufacturerText(), "Unknown vendor");
  EXPECT_STREQ(plain.productText(), "USB Device");
  delete mDevice;
  VLDevice& kovo = device(identityOf(DeviceLabels::Kovo));
  std::strcpy(kovo.manufacturerText(), "maker");
  std::strcpy(kovo.productText(), "product");
  kovo.buildChannelConfigurations();
  EXPECT_STREQ(kovo.manufacturerText(), "maker");
  // The manufacturer text was filled and stays, while the product text is replaced although it was
  // filled too.
  EXPECT_STREQ(kovo.productText(), "Kovo");
}

// X05's table: 16 and 18 inputs at four rates with 8 outputs at high speed, 2 and 2 at two rates at full speed.
TEST_F(VLDeviceDescriptorsTest, X05TablesFollowTheSpeed) {
  VLDevice& high = device(identityOf(DeviceKeys::X05), true);
  high.buildChannelConfigurations();
  // 2 input counts × 4 rates = 8 entries, so the loop below accounts for the whole table.
  EXPECT_EQ(high.channelConfigurationCount(), 8u);
  for (ULONG inputs : {16u, 18u}) {
    for (ULONG rate : {44100u, 48000u, 88200u, 96000u}) {
      EXPECT_TRUE(high.hasChannelConfiguration(rate, inputs, 24, 8, 24)) << rate << "/" << inputs;
    }
  }
  delete mDevice;
  VLDevice& full = device(identityOf(DeviceKeys::X05), false);
  full.buildChannelConfigurations();
  EXPECT_EQ(full.channelConfigurationCount(), 2u);
  EXPECT_TRUE(full.hasChannelConfiguration(44100, 2, 24, 2, 24));
  EXPECT_TRUE(full.hasChannelConfiguration(48000, 2, 24, 2, 24));
}

TEST_F(VLDeviceDescriptorsTest, SearchFallsBackToTheRateTheDeviceOffers) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({48000}).bytes()));
  ChannelSettings channels = settings(44100, 2, 2, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  EXPECT_EQ(channels.mSampleRate, 48000u);
  EXPECT_EQ(channels.mInResolution, 24u);
  ASSERT_NE(d.outInterface(), nullptr);
  EXPECT_EQ(d.outInterface()->alternateSetting(), 1);
  ASSERT_NE(d.inInterface(), nullptr);
  EXPECT_EQ(d.controlInterface()->interfaceNumber(), 0);
  EXPECT_EQ(d.clockSourceId(), 7);
}

TEST_F(VLDeviceDescriptorsTest, OutputOnlyDeviceEndsWithoutInputs) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({44100}, false).bytes()));
  ChannelSettings channels = settings(44100, 2, 2, 24);
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  // The 2 inputs asked for are withdrawn together with their resolution, so that the settings
  // describe an output stream alone.
  EXPECT_EQ(channels.mInChannels, 0u);
  EXPECT_EQ(channels.mInResolution, 0u);
  EXPECT_EQ(channels.mOutChannels, 2u);
  EXPECT_EQ(d.inInterface(), nullptr);
}

TEST_F(VLDeviceDescriptorsTest, FailedSearchWritesBoundedSettings) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({12345}).bytes()));
  ChannelSettings channels = settings(77777, 200, 300, 24);
  // A search that finds nothing still returns true: it leaves outInterface null and the settings
  // at bounded values, so a caller must check the interfaces and not the result alone. 77777 Hz
  // becomes 44100, and 200 and 300 channels end at 32 or less.
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  EXPECT_LE(channels.mInChannels, 32u);
  EXPECT_LE(channels.mOutChannels, 32u);
  EXPECT_EQ(channels.mSampleRate, 44100u);
  EXPECT_EQ(d.outInterface(), nullptr);
}

TEST_F(VLDeviceDescriptorsTest, MissingConfigurationIndexFallsBackToTheFirst) {
  VLDevice& d = device();
  ASSERT_TRUE(read(classDevice({48000}).bytes()));
  ChannelSettings channels = settings(48000, 2, 2, 24);
  // One configuration has been read, so 0 is the one valid index; the correction is written back
  // and logged.
  channels.mConfiguration = 3;
  ASSERT_TRUE(d.selectInterfaces(channels, mCapabilities));
  EXPECT_EQ(channels.mConfiguration, 0u);
  EXPECT_NE(machine::LogSink::instance().text().find("changed channels.uConfiguration to:0"), std::string::npos);
}

TEST_F(VLDeviceDescriptorsTest, NoConfigurationFailsTheSelection) {
  VLDevice& d = device();
  ChannelSettings channels = settings(48000, 2, 2, 24);
  // With no configuration read the call itself fails, unlike a search without a match, which
  // returns true.
  EXPECT_FALSE(d.selectInterfaces(channels, mCapabilities));
}

}  // namespace
