// The TQ4XX mixer block on the device model: a client's block applied and sent with the effects staged, stored
// in the registry and restored at the next first start, sent whole or initialised at stream preparation, and
// the TQ481 software mix against a reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "DeviceModelTest.h"
#include "devices/DeviceNames.h"
#include "devices/DeviceTable.h"
#include "frame/VendorOrClassRequest.h"
#include "machine/Registry.h"
#include "records/Tq4xxMixerBlock.h"

namespace {

using namespace DeviceLabels;

constexpr char16_t kServiceKey[] = u"\\Registry\\Test";
constexpr UCHAR kMixerRequest = 0x4D;
// Used in both directions: sent out it loads the effect data, read in it is answered from
// mDeviceEffect.
constexpr UCHAR kEffectRequest = 0x42;

class VLDeviceTq4xxMixerTest : public DeviceModelTest {
 protected:
  VLDeviceTq4xxMixerTest() : DeviceModelTest("tq4xxmixer") {}

  void SetUp() override {
    // The registry is shared by the whole process, so a block stored by an earlier test has to go
    // before the device is used.
    machine::Registry::instance().clear();
    machine::Registry::instance().create(kServiceKey, true);
    DeviceModelTest::SetUp();
    identify(*mDevice, TQ481);
    // A direction other than 0 is a read from the device. Requests of other kinds succeed with
    // their answer untouched.
    mKernelDevice.mAnswer = [this](const FakeKernelDevice::Request& request, std::vector<UCHAR>& answer) {
      if (request.direction != 0 && request.request == kEffectRequest) {
        answer = mDeviceEffect;
      }
      return STATUS_SUCCESS;
    };
  }
  void TearDown() override {
    // A device writes its CPLD byte to the service key as it is destroyed, so the registry is
    // cleared after the base fixture is done.
    DeviceModelTest::TearDown();
    machine::Registry::instance().clear();
  }

  // The mixer code goes by the descriptor's ids, which are 0 in a new device, so this has to run
  // again after a reload and before the block is loaded.
  static void identify(VLDevice& device, KnownDevice known) {
    const DeviceIdentity id = identityOf(known);
    device.deviceDescriptor().idVendor = id.idVendor;
    device.deviceDescriptor().idProduct = id.idProduct;
    device.deviceDescriptor().bcdDevice = id.bcdDevice;
  }

  // Counts outgoing vendor requests alone, so a read of the effect data under the same request
  // number does not appear. The copies stay valid when mRequests is cleared.
  std::vector<FakeKernelDevice::Request> sent(UCHAR request) const {
    std::vector<FakeKernelDevice::Request> matching;
    for (const auto& r : mKernelDevice.mRequests) {
      if (r.direction == 0 && r.type == control::kVendor && r.request == request) {
        matching.push_back(r);
      }
    }
    return matching;
  }

  // Copied byte by byte because the offset into the data need not be aligned for a 32-bit read.
  static std::uint32_t wordAt(const std::vector<UCHAR>& data, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
  }

  // A client's block: the kept block read, then changed.
  std::unique_ptr<TQ4xx_UI> clientBlock() {
    auto block = std::make_unique<TQ4xx_UI>();
    mDevice->tq4xxMixerEff_READ(*block);
    return block;
  }

  // Parentheses ask for kEffectDataBytes bytes of 0x5A; braces would make a list of two elements.
  // The kept block starts with zeros there, so data read from the device can be told apart.
  std::vector<UCHAR> mDeviceEffect = std::vector<UCHAR>(TQ4xx_UI::kEffectDataBytes, 0x5A);
};

TEST_F(VLDeviceTq4xxMixerTest, AWriteWithoutFlagsSendsNothingAndAnswersTheKeptBlock) {
  auto block = clientBlock();
  block->mEffect3.mParameters[1] = 70;
  block->mObserverFunction = 0x1234;
  // The block is input and answer at once: without flags its changes are dropped and the kept
  // state is written over them, so 70 turns back into 42 and 0x1234 into 0.
  mDevice->tq4xxMixerEff_WRITE(*block);
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
  EXPECT_EQ(block->mEffect3.mParameters[1], 42);
  EXPECT_EQ(block->mObserverFunction, 0u);
}

TEST_F(VLDeviceTq4xxMixerTest, SwitchingTheSendEffectOnSendsTheEffectDataTwice) {
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kEffectDataChanged | TQ4xx_UI::kParametersChanged;
  block->mEffectData[0] = 0x11;
  block->setSendEffect(0x03000000);
  block->mEffect5.mParameters[0] = 99;
  mDevice->tq4xxMixerEff_WRITE(*block);
  // Going from 0 to 0x03000000 takes two transfers, the new data with the effect word at 0 and
  // then the same load with the word set.
  const auto effects = sent(kEffectRequest);
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].data[0], 0x11) << "the new parameters are loaded first";
  EXPECT_EQ(wordAt(effects[0].data, TQ4xx_UI::kSendEffectOffset), 0u) << "with the effect still off";
  EXPECT_EQ(wordAt(effects[1].data, TQ4xx_UI::kSendEffectOffset), 0x03000000u);
  EXPECT_EQ(effects[1].retries, 5u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().sendEffect(), 0x03000000u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().mEffect5.mParameters[0], 99);
  EXPECT_EQ(block->mFlags, 0u);
}

TEST_F(VLDeviceTq4xxMixerTest, ChangingTheSendEffectSwitchesItOffLoadsAndSwitchesOn) {
  // Set directly in the kept block, so no transfer is counted for it. It has to precede
  // clientBlock(), which copies this state as the starting point.
  mDevice->tq4xxMixer().current().setSendEffect(0x01000000);
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kEffectDataChanged;
  block->setSendEffect(0x02000000);
  mDevice->tq4xxMixerEff_WRITE(*block);
  const auto effects = sent(kEffectRequest);
  // One transfer more than switching on from 0, because the running effect 0x01000000 is first
  // turned off; the new one follows in the third.
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_EQ(wordAt(effects[0].data, TQ4xx_UI::kSendEffectOffset), 0u);
  EXPECT_EQ(wordAt(effects[1].data, TQ4xx_UI::kSendEffectOffset), 0u);
  EXPECT_EQ(wordAt(effects[2].data, TQ4xx_UI::kSendEffectOffset), 0x02000000u);
  EXPECT_EQ(count("send effect changed...\n"), 1u);
}

TEST_F(VLDeviceTq4xxMixerTest, ADynamicsChangeAmongLimiterTypesSkipsTheOffOnStage) {
  // Both 0x06000000 and 0x08000000 are limiter types, so the change goes out in a single transfer
  // without an off stage before it.
  mDevice->tq4xxMixer().current().setDynamicsEffect(0x06000000);
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kEffectDataChanged;
  block->setDynamicsEffect(0x08000000);
  mDevice->tq4xxMixerEff_WRITE(*block);
  ASSERT_EQ(sent(kEffectRequest).size(), 1u);
  EXPECT_EQ(count("dyn effect changed...but on-off stage is skipped\n"), 1u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().dynamicsEffect(), 0x08000000u);
}

TEST_F(VLDeviceTq4xxMixerTest, AFailedFinalTransferKeepsTheOldEffectData) {
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kEffectDataChanged;
  block->mEffectData[10] = 0x77;
  // Installed after clientBlock() and in place of the answer from SetUp, so each transfer of the
  // write fails. The kept byte stays 0 and the caller gets 0 back instead of 0x77.
  mKernelDevice.mAnswer = [](const FakeKernelDevice::Request&, std::vector<UCHAR>&) { return STATUS_UNSUCCESSFUL; };
  mDevice->tq4xxMixerEff_WRITE(*block);
  EXPECT_EQ(mDevice->tq4xxMixer().current().mEffectData[10], 0);
  EXPECT_EQ(block->mEffectData[10], 0) << "the answer is the state kept";
}

TEST_F(VLDeviceTq4xxMixerTest, MixerDataAndPremixerAreTakenWithTheGainsClamped) {
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kMixerDataChanged | TQ4xx_UI::kPremixerChanged;
  block->mMixerData[3] = 0x42;
  block->mPremixer.mGain[1][0] = INT64_MAX;
  // INT64_MIN has no positive counterpart in 64 bits, so the clamp must not work by negating the
  // gain first. The limits are symmetric, kMaxGain on either side of 0.
  block->mPremixer.mGain[0][1] = INT64_MIN;
  mDevice->tq4xxMixerEff_WRITE(*block);
  const auto mixers = sent(kMixerRequest);
  ASSERT_EQ(mixers.size(), 1u);
  ASSERT_EQ(mixers[0].data.size(), TQ4xx_UI::kMixerDataBytes);
  EXPECT_EQ(mixers[0].data[3], 0x42);
  EXPECT_EQ(block->mPremixer.at(1, 0), GainMatrix::kMaxGain);
  EXPECT_EQ(block->mPremixer.at(0, 1), -GainMatrix::kMaxGain);
}

TEST_F(VLDeviceTq4xxMixerTest, TheBlockIsStoredAndRestoredAcrossAReload) {
  mDevice->loadMixerBinaries();
  auto block = clientBlock();
  block->mFlags = TQ4xx_UI::kParametersChanged | TQ4xx_UI::kMixerDataChanged;
  block->mEffect1.mParameters[2] = 20;
  block->mMixerData[7] = 0x99;
  mDevice->tq4xxMixerEff_WRITE(*block);
  mDevice->saveMixerBinaries();

  // After this the registry is all that carries the block over. The new device goes into mDevice
  // again so that the helpers and the fixture keep working on a live object.
  delete mDevice;
  mDevice = new (std::nothrow) VLDevice(mBlock, kServiceKey, &mKernelDevice, 0);
  ASSERT_NE(mDevice, nullptr);
  identify(*mDevice, TQ481);
  mDevice->loadMixerBinaries();
  const TQ4xx_UI& restored = mDevice->tq4xxMixer().current();
  // The stored flags do not come back: the loaded block carries just the mark that makes the next
  // preparation send it whole.
  EXPECT_EQ(restored.mFlags, TQ4xx_UI::kLoadedFromRegistry);
  EXPECT_EQ(restored.mEffect1.mParameters[2], 20);
  EXPECT_EQ(restored.mMixerData[7], 0x99);
  EXPECT_EQ(restored.mEffect1.mOwner, TQ4xx_UI::kOwnedMark);

  // A save before the first stream preparation keeps the request to send the block whole.
  mDevice->saveMixerBinaries();
  // Transfers of the write before the reload are still listed, since the kernel device outlived
  // the first VLDevice.
  mKernelDevice.mRequests.clear();
  mDevice->prepareTq4xxMixer();
  ASSERT_EQ(sent(kMixerRequest).size(), 1u);
  EXPECT_EQ(sent(kMixerRequest)[0].data[7], 0x99);
  EXPECT_EQ(sent(kEffectRequest).size(), 1u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().mFlags, 0u);
}

TEST_F(VLDeviceTq4xxMixerTest, WithoutAStoredBlockThePreparationInitialisesAndReadsTheDevice) {
  // Five bytes are far too few for a block, so loading treats the value as if none were stored and
  // asks for initialisation.
  machine::Registry::instance()
      .create(u"\\Registry\\Test\\Parameters", true)
      ->setValue(u"TQ481_BIN", machine::kRegBinary, "short", 5);
  mDevice->loadMixerBinaries();
  EXPECT_EQ(mDevice->tq4xxMixer().current().mFlags, TQ4xx_UI::kNeedsInit);
  mDevice->prepareTq4xxMixer();
  EXPECT_EQ(count("TQ4XX_NEED_INIT\n"), 1u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().mFlags, 0u);
  EXPECT_EQ(mDevice->tq4xxMixer().current().mEffectData[255], 0x5A);
  // Initialising takes the effect data from the device, which is where 0x5A came from, and sends
  // none.
  EXPECT_TRUE(sent(kEffectRequest).empty());
}

TEST_F(VLDeviceTq4xxMixerTest, OtherDevicesKeepNoBlockInTheRegistry) {
  identify(*mDevice, TQ455);
  mDevice->loadMixerBinaries();
  mDevice->saveMixerBinaries();
  mDevice->prepareTq4xxMixer();
  EXPECT_TRUE(mKernelDevice.mRequests.empty());
  // Not even the key is created for a device without this mixer.
  EXPECT_EQ(machine::Registry::instance().open(u"\\Registry\\Test\\Parameters"), nullptr);
}

// The mix of one row in double precision, as the device's mixer computes it.
LONG referenceMix(const LONG* frame, const std::int64_t* gains, ULONG channels) {
  double acc = 0;
  for (ULONG j = 0; j < channels; ++j) {
    acc += static_cast<double>(frame[j]) * static_cast<double>(gains[j]);
  }
  // 2^45 divided by 2^14, the scaling below, is 2^31, the first result that no longer fits a LONG.
  const double limit = std::ldexp(1.0, 45);
  if (acc >= limit) {
    return static_cast<LONG>(0x7FFFFF00);
  }
  if (acc < -limit) {
    return static_cast<LONG>(0x80000000u);
  }
  // Rounding down matches an arithmetic right shift by 14. Cutting towards zero would differ for
  // small negative sums: -1 gives -1 here and then 0xFFFFFF00, not 0.
  const auto shifted = static_cast<std::int64_t>(std::floor(acc / 16384.0));
  return static_cast<LONG>(static_cast<std::uint32_t>(shifted) & 0xFFFFFF00u);
}

TEST(Tq4xxMixRow, MatchesTheReferenceForRandomGainsAndSamples) {
  // The fixed seed repeats the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937 random(27);
  std::uniform_int_distribution<LONG> sample(-0x800000, 0x7FFFFF);
  std::uniform_int_distribution<std::int64_t> gain(-GainMatrix::kMaxGain, GainMatrix::kMaxGain);
  for (const ULONG channels : {2u, 4u, 6u}) {
    constexpr ULONG kFrames = 64;
    std::vector<LONG> source(kFrames * channels);
    for (LONG& s : source) {
      s = sample(random);
    }
    std::int64_t gains[6];
    for (std::int64_t& g : gains) {
      g = gain(random);
    }
    // A mixed result has its low byte cleared, so 0x13 cannot be one and marks a slot that was not
    // written. Starting at offset 1 fills the second channel of each frame.
    std::vector<LONG> output(kFrames * channels, 0x13);
    DspMixer::mixRow(output.data() + 1, source.data(), kFrames, gains, channels);
    for (ULONG f = 0; f < kFrames; ++f) {
      EXPECT_EQ(output[f * channels + 1], referenceMix(&source[f * channels], gains, channels)) << channels << "/" << f;
      EXPECT_EQ(output[f * channels], 0x13) << "other rows untouched";
    }
  }
}

TEST(Tq4xxMixRow, SaturatesAtTheLimitsWithoutOverflow) {
  struct Case {
    LONG sample;
    std::int64_t gain;
    LONG expected;
  };
  // Two equal channels are summed, so full scale at unity reaches twice the range and saturates.
  // Two halves of unity make one unity, which moves 0x123456 up by 8 bits to 0x12345600.
  const Case cases[] = {
      {0x7FFFFF, GainMatrix::kUnity, static_cast<LONG>(0x7FFFFF00)},
      {-0x800000, GainMatrix::kUnity, static_cast<LONG>(0x80000000u)},
      {INT32_MAX, GainMatrix::kMaxGain, static_cast<LONG>(0x7FFFFF00)},
      {INT32_MIN, GainMatrix::kMaxGain, static_cast<LONG>(0x80000000u)},
      {INT32_MIN, -GainMatrix::kMaxGain, static_cast<LONG>(0x7FFFFF00)},
      {0x123456, GainMatrix::kUnity / 2, 0x12345600},
  };
  for (const Case& c : cases) {
    const LONG source[2] = {c.sample, c.sample};
    const std::int64_t gains[2] = {c.gain, c.gain};
    LONG output[2] = {};
    DspMixer::mixRow(output, source, 1, gains, 2);
    EXPECT_EQ(output[0], c.expected) << c.sample;
  }
  LONG output[2] = {7, 7};
  // With 0 frames the null gains must not be read.
  DspMixer::mixRow(output, output, 0, nullptr, 2);
  EXPECT_EQ(output[0], 7) << "no frames, nothing written";
}

TEST_F(VLDeviceTq4xxMixerTest, TheMixFadesInToUnityAndShiftsTheSourceIntoTheTopBits) {
  mDevice->setSoftwareMixChannels(2);
  mDevice->tq4xxMixer().clearGainMatrix();
  const std::vector<LONG> source = {0x000100, -0x000200, 0x7FFFFF, -0x800000};
  const LONG* mixed = nullptr;
  // The gains rise from the cleared matrix over many calls; 300 are enough to arrive at unity, and
  // just the last result is compared.
  for (int call = 0; call < 300; ++call) {
    mixed = mDevice->tq481Mixer_2CH(source.data(), static_cast<ULONG>(source.size()), 2);
  }
  ASSERT_NE(mixed, nullptr);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Shifted as unsigned, because a left shift of a negative value is undefined before C++20:
    // -0x800000 becomes 0x80000000.
    EXPECT_EQ(mixed[i], static_cast<LONG>(static_cast<std::uint32_t>(source[i]) << 8)) << i;
  }
}

TEST_F(VLDeviceTq4xxMixerTest, AMixOfAnotherWidthStaysInsideTheBuffersItWasGiven) {
  // Three channels run the six-channel mix; a six-channel setting on the two-channel mix reads no further than
  // the source it was given (the sanitizers would tell).
  mDevice->setSoftwareMixChannels(3);
  std::vector<LONG> source(6 * 4, 0x1000);
  EXPECT_NE(mDevice->tq481Mixer_6CH(source.data(), static_cast<ULONG>(source.size()), 4), nullptr);
  EXPECT_EQ(count("VLDevice::tq481Mixer_6CH mDeviceData.mOuts.mSWChannels is:3\n"), 1u);
  mDevice->setSoftwareMixChannels(6);
  std::vector<LONG> narrow(2 * 4, 0x1000);
  EXPECT_NE(mDevice->tq481Mixer_2CH(narrow.data(), static_cast<ULONG>(narrow.size()), 4), nullptr);
  // Eight samples hold two frames of four channels, so the sample count has to limit the mix and
  // not the million frames asked for.
  EXPECT_NE(mDevice->tq481Mixer_4CH(narrow.data(), static_cast<ULONG>(narrow.size()), 1000000), nullptr);
}

}  // namespace
