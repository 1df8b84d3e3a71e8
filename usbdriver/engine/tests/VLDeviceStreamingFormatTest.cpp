// The device's streaming format set-up: PCM formats, converters and post-processor taken from the settings.
#include <gtest/gtest.h>

#include "FakeKernelDevice.h"
#include "devices/DeviceCapabilities.h"
#include "devices/DeviceNames.h"
#include "engine/VLDevice.h"
#include "frame/VlDriverSM.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "records/ModeSettings.h"
#include "testing/VirtualTime.h"

namespace {

class VLDeviceStreamingFormatTest : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    mBlock = VlDriverSM::create();
    ASSERT_NE(mBlock, nullptr);
    mDevice = new (std::nothrow) VLDevice(mBlock, u"\\Registry\\Test", &mKernelDevice, 0);
    ASSERT_NE(mDevice, nullptr);
    mChannels.setDefaults();
  }
  void TearDown() override {
    delete mDevice;
    VlDriverSM::term(mBlock);
    nt::verifyPoolReleased(mDriver);
  }

  void becomeDevice(KnownDevice device, UCHAR highSpeed) {
    const DeviceIdentity identity = identityOf(device);
    mDevice->deviceDescriptor().idVendor = identity.idVendor;
    mDevice->deviceDescriptor().idProduct = identity.idProduct;
    mDevice->deviceDescriptor().bcdDevice = identity.bcdDevice;
    mDevice->setHighSpeed(highSpeed);
    mCapabilities = DeviceCapabilities(identity.idVendor, identity.idProduct, identity.bcdDevice);
  }

  void prepare(const CodecInputSelection& codecs = {}) {
    mDevice->prepareStreamingFormat(2, mChannels, mMode, mCapabilities, codecs);
  }

  nt::DriverId mDriver = nt::registerDriver("streaming format test", nullptr);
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
    EXPECT_EQ(format->mBytesPerFrame, 4u);
  }
  EXPECT_EQ(mDevice->isFormatPending(), 1);
  EXPECT_EQ(mDevice->isoInDecoder(), nullptr);
  EXPECT_EQ(mDevice->isoOutEncoder(), nullptr);
  EXPECT_EQ(mDevice->hidReportEndpoint(), nullptr);
}

TEST_F(VLDeviceStreamingFormatTest, Tq481StereoMixSendsTwoWireChannelsOfSixHostChannels) {
  becomeDevice(DeviceLabels::TQ481, 1);
  mDevice->tq4xxData().mSwitches = 0x10;
  mChannels.mInChannels = 6;
  mChannels.mOutChannels = 6;
  mMode.mForcedRate = 48000;
  prepare();
  EXPECT_EQ(mMode.mForcedRate, 0u);
  EXPECT_EQ(mDevice->isFormatPending(), 0);
  EXPECT_EQ(mDevice->outputFormat().mWireChannels, 2u);
  EXPECT_EQ(mDevice->outputFormat().mHostChannels, 6u);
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
  EXPECT_EQ(mDevice->outputFormat().mBytesPerSample, 2u);
  EXPECT_EQ(mDevice->isoOutEncoder(), nullptr);
  EXPECT_EQ(mDevice->isoInDecoder(), nullptr);
}

TEST_F(VLDeviceStreamingFormatTest, HostileChannelCountsAreClampedTo32) {
  becomeDevice(DeviceKeys::X01, 1);
  mChannels.mInChannels = 0xFFFFFFFF;
  mChannels.mOutChannels = 40;
  prepare();
  EXPECT_EQ(mDevice->inputFormat().mWireChannels, 32u);
  EXPECT_EQ(mDevice->outputFormat().mHostChannels, 32u);
  EXPECT_EQ(mDevice->outputFormat().mBytesPerFrame, 96u);
  EXPECT_EQ(mDevice->inputRoute().mChannels, 32u);
}

TEST_F(VLDeviceStreamingFormatTest, TheEncoderIsChosenAgainWhenTheOutputRoutingChanges) {
  becomeDevice(DeviceKeys::T10, 1);
  mChannels.mInChannels = 4;
  mChannels.mOutChannels = 4;
  prepare();
  EXPECT_EQ(mDevice->isoOutEncoder(), &usbEncode24STD);
  mDevice->outputRoute().mMap[0] = 1;
  mDevice->outputRoute().mMap[1] = 0;
  mDevice->chooseIsocOutEncoder(mChannels, mMode, mCapabilities);
  EXPECT_EQ(mDevice->isoOutEncoder(), &usbEncode24Map4To4Swap);
}

// Codec 1's selector cached with bit 1, codec 2's not cached: only the filter of channels 1+2 runs.
TEST_F(VLDeviceStreamingFormatTest, RiaaFiltersFollowTheCodecInputSelectors) {
  becomeDevice(DeviceKeys::V15, 1);
  mChannels.mInChannels = 6;
  mChannels.mSampleRate = 48000;
  CodecInputSelection codecs;
  codecs.cached[0] = true;
  codecs.value[0] = 0x02;
  codecs.value[1] = 0x02;
  prepare(codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(0), &VnQuadPoleFilterFunction_UpSampling_SSE);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);
  EXPECT_EQ(mDevice->riaaFilterFn(2), nullptr);

  codecs.cached[1] = true;
  codecs.value[0] = 0x01;
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(0), nullptr);
  EXPECT_EQ(mDevice->riaaFilterFn(1), &VnQuadPoleFilterFunction_UpSampling_SSE);

  mChannels.mSampleRate = 32000;  // a rate without a filter set
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);

  mChannels.mSampleRate = 48000;
  mDevice->setHighSpeed(0);
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, codecs);
  EXPECT_EQ(mDevice->riaaFilterFn(1), nullptr);
}

TEST_F(VLDeviceStreamingFormatTest, APostprocessorChoiceFollowsALockedDigitalInput) {
  becomeDevice(DeviceKeys::V06, 1);
  mChannels.mInChannels = 8;
  prepare();
  EXPECT_EQ(mDevice->inputRoute().mMode, ChannelRoute::kMask);
  EXPECT_EQ(mDevice->inputRoute().mMask[6], 0u);
  mMode.mForcedRate = 44100;
  mDevice->chooseInputPostprocessor(mChannels, mMode, mCapabilities, {});
  EXPECT_EQ(mDevice->inputRoute().mMode, ChannelRoute::kOff);
  EXPECT_EQ(mDevice->inputRoute().mMask[6], ChannelRoute::kPass);
}

}  // namespace
