// The device's streaming format set-up: PCM formats, converters and post-processor taken from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescriptorBytes.h"
#include "FakeKernelDevice.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "engine/UsbEndpoint.h"
#include "engine/VLDevice.h"
#include "frame/VendorOrClassRequest.h"
#include "frame/VlDriverSM.h"
#include "kernel/ByteReader.h"
#include "machine/LogSink.h"
#include "machine/Registry.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "records/ModeSettings.h"
#include "testing/VirtualTime.h"

namespace {

// Drives the format set-up of one VLDevice over a fake kernel device and checks the PCM formats,
// converters, channel routes, filter functions, pool pipes and requests it leaves. A test picks an
// identity with becomeDevice, edits the channel and mode records, calls prepare and reads the
// result back from the device. The fixture's own mChannels and mMode are what prepare passes in,
// whereas mKernelDevice.mSettings holds separate records that the rate and restart tests fill
// instead. The block must exist before the device built on it and outlive it, so TearDown releases
// them in the opposite order.
class VLDeviceStreamingFormatTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    // With nothrow a failed allocation gives a null pointer, which the next line turns into a test
    // failure. A fatal failure in SetUp skips the test body but still runs TearDown, which then
    // sees the null initial values.
    ASSERT_NE(mDevice, nullptr);
    mChannels.setDefaults();
  }
  void TearDown() override {
    delete mDevice;
    VlDriverSM::term(mBlock);
    // This check comes last because the device and the block must both have given their pool
    // memory back. A test that makes a further device has to delete it itself before it ends.
    nt::verifyPoolReleased(mDriver);
  }

  // Writes the identity into the descriptor and builds mCapabilities from the same three numbers,
  // because prepare hands the capabilities over separately and the two must describe one device.
  // It can be called again on the same object; formats, routes and pipes of the earlier identity
  // stay until the next set-up.
  void becomeDevice(KnownDevice device, UCHAR highSpeed) {
    const DeviceIdentity identity = identityOf(device);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
    mDevice->setHighSpeed(highSpeed);
    mCapabilities = DeviceCapabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
  }

  // The mode record goes in by reference: the set-up clears mForcedRate in the fixture's own
  // mMode, and the tests read it there afterwards.
  void prepare() { mDevice->prepareStreamingFormat(2, mChannels, mMode, mCapabilities); }

  // Parses a descriptor made of real bytes, so the endpoint gets its kind as it would from a
  // device. In the address, bit 7 means input; in the attributes, 0x05 and 0x09 are isochronous
  // and 0x02 is bulk. The caller owns the result and frees it with destroyAndDelete. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  static UsbEndpoint* endpoint(UCHAR address, UCHAR attributes, USHORT packetSize) {
    const auto bytes = DescriptorBytes().endpoint(address, attributes, packetSize, 1).bytes();
    ByteReader reader(bytes.data(), static_cast<ULONG>(bytes.size()));
    auto* parsed = new UsbEndpoint(nullptr);
    EXPECT_TRUE(parsed->parse(reader));
    return parsed;
  }

  nt::DriverId mDriver = nt::registerDriver("streaming format test", nullptr);
  // Initialised from mDriver, so it has to be declared after it.
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VlDriverSM* mBlock = nullptr;
  VLDevice* mDevice = nullptr;
  ChannelSettings mChannels{};
  ModeSettings mMode;
  DeviceCapabilities mCapabilities;
};

TEST_F(VLDeviceStreamingFormatTest, BeforeTheSetUpBothFormatsAreStereo16BitAndAFormatIsPending) {
  for (const PcmFormat* format : {&mDevice->inputFormat(), &mDevice->outputFormat()}) {
    EXPECT_EQ(format->mWireChannels, 2u);
    EXPECT_EQ(format->mHostChannels, 2u);
    EXPECT_EQ(format->mBytesPerSample, 2u);
    // 2 wire channels of 2 bytes each make 4 bytes.
    EXPECT_EQ(format->mBytesPerFrame, 4u);
  }
  EXPECT_EQ(mDevice->isFormatPending(), 1);
  EXPECT_EQ(mDevice->isoInDecoder(), nullptr);
  EXPECT_EQ(mDevice->isoOutEncoder(), nullptr);
  EXPECT_EQ(mDevice->hidReportEndpoint(), nullptr);
}

TEST_F(VLDeviceStreamingFormatTest, Tq481StereoMixSendsTwoWireChannelsOfSixHostChannels) {
  becomeDevice(DeviceLabels::TQ481, 1);
  // Bit 0x10 of the switch byte selects the stereo mix, which narrows the wire to two channels
  // while the host side keeps its six.
  mDevice->tq4xxData().mSwitches = 0x10;
  mChannels.mInChannels = 6;
  mChannels.mOutChannels = 6;
  // A nonzero start value, so that the check after the set-up shows that the set-up itself cleared
  // it.
  mMode.mForcedRate = 48000;
  prepare();
  EXPECT_EQ(mMode.mForcedRate, 0u);
  EXPECT_EQ(mDevice->isFormatPending(), 0);
  EXPECT_EQ(mDevice->outputFormat().mWireChannels, 2u);
  EXPECT_EQ(mDevice->outputFormat().mHostChannels, 6u);
  // The frame size counts wire channels only: 2 channels of 3 bytes give 6, where the six host
  // channels would give 18.
  EXPECT_EQ(mDevice->outputFormat().mBytesPerFrame, 6u);
  EXPECT_EQ(mDevice->inputFormat().mWireChannels, 2u);
  EXPECT_EQ(mDevice->inputFormat().mHostChannels, 6u);
  EXPECT_EQ(mDevice->isoOutEncoder(), &usbEncode24Map6To2);
  EXPECT_EQ(mDevice->isoInDecoder(), &usbDecode24Expand2To6);
  // The forced rate was cleared: the digital input pair is muted.
  EXPECT_EQ(mDevice->inputRoute().mMode, ChannelRoute::kMask);
  EXPECT_EQ(mDevice->inputRoute().mMask[2], 0u);
  EXPECT_EQ(mDevice->inputRoute().mChannels, 6u);
}

TEST_F(VLDeviceStreamingFormatTest, AHardwareFailureEndsTheSetUpAfterThePendingFlag) {
  becomeDevice(DeviceKeys::X01, 1);
  mDevice->onHardwareDeviceFailure(STATUS_UNSUCCESSFUL);
  mMode.mForcedRate = 44100;
  prepare();
  EXPECT_EQ(mMode.mForcedRate, 0u);
  EXPECT_EQ(mDevice->isFormatPending(), 0);
  // Still the sample size from construction: the set-up cleared the forced rate and the pending
  // flag, then ended before it touched the formats or chose a converter.
  EXPECT_EQ(mDevice->outputFormat().mBytesPerSample, 2u);
  EXPECT_EQ(mDevice->isoOutEncoder(), nullptr);
  EXPECT_EQ(mDevice->isoInDecoder(), nullptr);
}

// The vendor port's four request blocks come with the set-up, so that opening the port allocates nothing; a
// set-up that a hardware failure ends makes none.
TEST_F(VLDeviceStreamingFormatTest, TheVendorPortGetsItsRequestBlocksAtTheSetUp) {
  becomeDevice(ListOnlyDevices::VostrelSpanholt1A, 1);
  EXPECT_FALSE(mDevice->asyncPort().hasRequestBlocks());
  prepare();
  EXPECT_TRUE(mDevice->asyncPort().hasRequestBlocks());
  // Taken after the first set-up, so the blocks are already in the count and a second set of them
  // would show as a difference.
  const nt::PoolUsage before = nt::poolUsage(mDriver);
  prepare();
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, before.blocks) << "the blocks are made once";

  // A fresh device is needed here, since the fixture's device already has its blocks from the
  // set-ups above.
  VLDevice* failed = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
  ASSERT_NE(failed, nullptr);
  failed->onHardwareDeviceFailure(STATUS_UNSUCCESSFUL);
  failed->prepareStreamingFormat(2, mChannels, mMode, mCapabilities);
  EXPECT_FALSE(failed->asyncPort().hasRequestBlocks());
  delete failed;
}

TEST_F(VLDeviceStreamingFormatTest, HostileChannelCountsAreClampedTo32) {
  becomeDevice(DeviceKeys::X01, 1);
  // One count is the largest ULONG and the other lies just past the limit, so both the extreme and
  // the near case must end at 32.
  mChannels.mInChannels = 0xFFFFFFFF;
  mChannels.mOutChannels = 40;
  prepare();
  EXPECT_EQ(mDevice->inputFormat().mWireChannels, 32u);
  EXPECT_EQ(mDevice->outputFormat().mHostChannels, 32u);
  // 32 channels of 3 bytes give 96, so the frame size is worked out from the clamped count and not
  // from the 40 asked for.
  EXPECT_EQ(mDevice->outputFormat().mBytesPerFrame, 96u);
  EXPECT_EQ(mDevice->inputRoute().mChannels, 32u);
}

TEST_F(VLDeviceStreamingFormatTest, TheEncoderIsChosenAgainWhenTheOutputRoutingChanges) {
  becomeDevice(DeviceKeys::T10, 1);
  mChannels.mInChannels = 4;
  mChannels.mOutChannels = 4;
  prepare();
  EXPECT_EQ(mDevice->isoOutEncoder(), &usbEncode24STD);
  // Exchanges the first two outputs. The plain encoder copies channels in order, so a map that is
  // no longer the identity needs the swapping one.
  mDevice->outputRoute().mMap[0] = 1;
  mDevice->outputRoute().mMap[1] = 0;
  // Calls the chooser alone, so that the encoder follows the route as just edited, without a whole
  // set-up in between.
  mDevice->chooseIsocOutEncoder(mChannels, mMode, mCapabilities);
  EXPECT_EQ(mDevice->isoOutEncoder(), &usbEncode24Map4To4Swap);
}

// The set-up loads the stored codec registers: codec 1's register 21 stored as 0x02 switches the filter of
// channels 1+2 on; codec 2 keeps its default selector (bit 1 clear), so that of channels 3+4 stays off.
TEST_F(VLDeviceStreamingFormatTest, RiaaFiltersFollowTheStoredCodecInputSelectors) {
  // The registry is shared by the whole process. It is emptied before the test, so that no stored
  // value of another test is read, and again after the set-up, so that this key does not reach
  // later tests.
  machine::Registry::instance().clear();
  const ULONG selector = 0x02;
  auto codecKey = machine::Registry::instance().create(
      u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\TARVIK\\WM8776_1", true);
  ASSERT_TRUE(codecKey);
  codecKey->setValue(u"21", machine::kRegDword, &selector, sizeof selector);
  // This is the codec count of the fake kernel device, not part of the fixture's mCapabilities,
  // which becomeDevice replaces on the next line.
  mKernelDevice.mCapabilities.mCodecCount = 2;
  becomeDevice(DeviceKeys::V15, 1);
  mChannels.mInChannels = 6;
  mChannels.mSampleRate = 48000;
  prepare();
  machine::Registry::instance().clear();
  EXPECT_EQ(mDevice->riaaFilterFn(0), &VnQuadPoleFilterFunction_UpSampling_SSE);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);
}

// Codec 1's selector cached with bit 1, codec 2's not cached: only the filter of channels 1+2 runs.
TEST_F(VLDeviceStreamingFormatTest, RiaaFiltersFollowTheCodecInputSelectors) {
  becomeDevice(DeviceKeys::V15, 1);
  mChannels.mInChannels = 6;
  mChannels.mSampleRate = 48000;
  CodecInputSelection codecs;
  codecs.cached[0] = true;
  codecs.value[0] = 0x02;
  // The bit is set here too, but cached[1] is still false, so the value must be ignored and the
  // filter of channels 3+4 stays off.
  codecs.value[1] = 0x02;
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(0), &VnQuadPoleFilterFunction_UpSampling_SSE);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);
  EXPECT_EQ(mDevice->riaaFilterFn(2), nullptr);

  // Now the roles change: codec 2's 0x02 counts because it is cached, and codec 1's 0x01 has bit 1
  // clear, so filter 0 goes off and filter 1 comes on.
  codecs.cached[1] = true;
  codecs.value[0] = 0x01;
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(0), nullptr);
  EXPECT_EQ(mDevice->riaaFilterFn(1), &VnQuadPoleFilterFunction_UpSampling_SSE);

  mChannels.mSampleRate = 32000;  // a rate without a filter set
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);

  // The rate goes back to one with a filter set, so that only the missing high speed can be what
  // turns the filter off.
  mChannels.mSampleRate = 48000;
  mDevice->setHighSpeed(0);
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);
}

// X58, X62, X63 and X64 get the stored rate sent again at every set-up, both ways; other devices do not.
TEST_F(VLDeviceStreamingFormatTest, TheStoredRateIsSentAgainToTheDevicesThatNeedIt) {
  struct Case {
    KnownDevice device;
    bool resent;
  };
  UsbEndpoint* isocIn = endpoint(0x81, 0x05, 600);
  UsbEndpoint* isocOut = endpoint(0x01, 0x05, 600);
  // Both pipes must be in place, because the rate is sent once for each direction.
  mDevice->setPipe(VLDevice::StreamPipe::isocIn, isocIn);
  mDevice->setPipe(VLDevice::StreamPipe::isocOut, isocOut);
  for (const Case& test : {Case{DeviceKeys::X58, true}, Case{DeviceKeys::X62, true}, Case{DeviceKeys::X63, true},
                           Case{DeviceKeys::X64, true}, Case{DeviceKeys::X51, false}}) {
    SCOPED_TRACE(test.device.index);
    becomeDevice(test.device, 1);
    mKernelDevice.mFrequencies.clear();
    // The rate sent comes from the kernel device's stored settings; the fixture's mChannels keeps
    // its default rate.
    mKernelDevice.mSettings.mChannels.mSampleRate = 96000;
    prepare();
    EXPECT_EQ(mKernelDevice.mSettings.mChannels.mSampleRate, 96000u);
    // Two entries of 96000, one for the input and one for the output pipe, or an empty list for a
    // device that needs no repeat.
    const std::vector<ULONG> expected = test.resent ? std::vector<ULONG>{96000, 96000} : std::vector<ULONG>{};
    EXPECT_EQ(mKernelDevice.mFrequencies, expected);
  }
  mDevice->setPipe(VLDevice::StreamPipe::isocIn, nullptr);
  mDevice->setPipe(VLDevice::StreamPipe::isocOut, nullptr);
  // With the pipes taken away, another set-up unbinds the pools, so that none still points to an
  // endpoint when the two are deleted.
  prepare();
  isocIn->destroyAndDelete(1);
  isocOut->destroyAndDelete(1);
}

// A stream that the configuration suspended starts again only after the device controls are set.
TEST_F(VLDeviceStreamingFormatTest, TheDeviceControlsAreSetBeforeASuspendedStreamStartsAgain) {
  becomeDevice(DeviceKeys::X51, 1);
  // Sets the started state directly, because suspendStreaming refuses a stream that is not
  // started. The set-up then finds a suspension to end.
  mDevice->setStreamingStarted(1, "test");
  ASSERT_TRUE(mDevice->suspendStreaming());
  machine::LogSink::instance().clear();
  prepare();
  EXPECT_EQ(mKernelDevice.mControlPreparations, 1);
  // Compares two moments: the log as it stood when the controls were prepared must lack the start
  // line, and the finished log must have it. Together they prove the order.
  EXPECT_EQ(mKernelDevice.mLogAtControls.find("VLDevice::startStreaming\n"), std::string::npos);
  EXPECT_TRUE(machine::LogSink::instance().contains("VLDevice::startStreaming\n"));
  mDevice->stopStreaming(1, "test");
}

// A stream that a configuration suspended starts again at the end of the set-up, and its start writes the
// digital output's channel status for the rate the configuration left (mode 1 at 96000 Hz).
TEST_F(VLDeviceStreamingFormatTest, TheRestartAfterTheSetUpWritesTheDigitalOutChannelStatus) {
  becomeDevice(DeviceLabels::TQ481, 1);
  // The start reads the mode and the rate from the kernel device's settings, so they are set there
  // and not in mMode and mChannels.
  mKernelDevice.mSettings.mMode.mDigitalOutMode = 1;
  mKernelDevice.mSettings.mChannels.mSampleRate = 96000;
  mKernelDevice.mInAnswer = {0x11, 0x22, 0x33, 0x9C, 0x55};
  mDevice->setStreamingStarted(1, "test");
  ASSERT_TRUE(mDevice->suspendStreaming());
  // Drops what the suspension sent, so that the list below holds only writes made from the set-up
  // onwards.
  mKernelDevice.mRequests.clear();
  prepare();
  // The comparison is ordered: the high byte of the values has to run from 0x0D to 0x11 without a
  // gap or a repeat.
  EXPECT_EQ(mKernelDevice.vendorWriteValues(0x41, 0x0101),
            (std::vector<USHORT>{0x0D01, 0x0E00, 0x0F2C, 0x1000, 0x1110}));
  mDevice->stopStreaming(1, "test");
}

TEST_F(VLDeviceStreamingFormatTest, APostprocessorChoiceFollowsALockedDigitalInput) {
  becomeDevice(DeviceKeys::V06, 1);
  mChannels.mInChannels = 8;
  prepare();
  // No forced rate means no locked digital input, so the digital pair, which starts at index 6 of
  // the eight channels, is masked to zero.
  EXPECT_EQ(mDevice->inputRoute().mMode, ChannelRoute::kMask);
  EXPECT_EQ(mDevice->inputRoute().mMask[6], 0u);
  mMode.mForcedRate = 44100;
  // The empty codec selection has nothing cached, so only the forced rate differs from the set-up
  // above. With a rate present the route is switched off and the mask entry passes again.
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, {});
  EXPECT_EQ(mDevice->inputRoute().mMode, ChannelRoute::kOff);
  EXPECT_EQ(mDevice->inputRoute().mMask[6], ChannelRoute::kPass);
}

// The pools take the pipes of the configuration; an input or output pipe of another kind, and a pipe whose
// packets exceed a block's slot, leave the pool without one, also where an earlier set-up had bound one.
TEST_F(VLDeviceStreamingFormatTest, ThePoolsAreBoundToTheStreamingPipes) {
  // Each pipe below starts with the right kind and a packet size that fits, so the first set-up
  // binds all four pools.
  becomeDevice(DeviceKeys::X01, 0);
  UsbEndpoint* isocIn = endpoint(0x83, 0x05, 200);
  UsbEndpoint* isocOut = endpoint(0x03, 0x09, 200);
  UsbEndpoint* feedback = endpoint(0x84, 0x05, 3);
  UsbEndpoint* keepAlive = endpoint(0x05, 0x05, 4);
  UsbEndpoint* bulkIn = endpoint(0x81, 0x02, 64);
  UsbEndpoint* wide = endpoint(0x06, 0x05, 0x1000 | 1000);  // 3 transactions of 1000 bytes
  mDevice->setPipe(VLDevice::StreamPipe::isocIn, isocIn);
  mDevice->setPipe(VLDevice::StreamPipe::isocOut, isocOut);
  mDevice->setPipe(VLDevice::StreamPipe::feedback, feedback);
  mDevice->setPipe(VLDevice::StreamPipe::keepAlive, keepAlive);
  prepare();
  EXPECT_EQ(mDevice->isocInPool().pipe(), isocIn);
  EXPECT_EQ(mDevice->isocOutPool().pipe(), isocOut);
  EXPECT_EQ(mDevice->feedbackPool().pipe(), feedback);
  EXPECT_EQ(mDevice->keepAlivePool().pipe(), keepAlive);

  // The direction is right but the kind is bulk, so the input pool must drop the pipe it had and
  // not keep the old one.
  mDevice->setPipe(VLDevice::StreamPipe::isocIn, bulkIn);
  mDevice->setPipe(VLDevice::StreamPipe::isocOut, wide);
  mDevice->setPipe(VLDevice::StreamPipe::feedback, nullptr);
  prepare();
  EXPECT_EQ(mDevice->isocInPool().pipe(), nullptr);
  EXPECT_EQ(mDevice->isocOutPool().pipe(), nullptr);
  EXPECT_EQ(mDevice->feedbackPool().pipe(), nullptr);
  // The pipe that did not change stays bound through the second set-up.
  EXPECT_EQ(mDevice->keepAlivePool().pipe(), keepAlive);

  // Every pipe is cleared and the set-up run once more before the endpoints are deleted, as the
  // pools keep their pointers until then.
  for (VLDevice::StreamPipe which : VLDevice::kStreamPipes) {
    mDevice->setPipe(which, nullptr);
  }
  prepare();
  for (UsbEndpoint* e : {isocIn, isocOut, feedback, keepAlive, bulkIn, wide}) {
    e->destroyAndDelete(1);
  }
}

}  // namespace
