// The codec choice of the bulk and interrupt streams: the frame width and its CPLD byte, the frames per block,
// and the decoder and encoder entries by device, channel count and pipes.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "StreamControlFixture.h"
#include "codecs/DmaCodecSets.h"
#include "devices/DeviceNames.h"
#include "records/DeviceSettings.h"

namespace {

using namespace DeviceKeys;
using enginetest::kBulkIn;
using enginetest::kBulkOut;
using enginetest::kInterruptOut;

constexpr UCHAR kCpldRequest = 0x49;

// The kernel object supplies the settings and the answers to requests and records what the device
// sends, so the tests set values there, call the device and then read back both sides.
class BulkCodecChoiceTest : public enginetest::StreamControlTest {
 protected:
  void SetUp() override {
    StreamControlTest::SetUp();
    // The tests compare function pointers with dmaCodecTable entries, so the codec set has to be
    // in place before a choice is made.
    initDmaCodecs(DmaCodecMode::kPortable);
    kernel().mSettings.mChannels.setDefaults();
  }
  // A reference to the kernel's own settings, so what a test changes here is what the next choice
  // works with.
  ChannelSettings& channels() { return kernel().mSettings.mChannels; }
  // The CPLD byte written back, none when no write was sent.
  std::optional<USHORT> cpldWritten() const {
    // kernel() is not const, hence the cast; nothing is changed through it. The first matching
    // write is returned, so a test with several rounds has to clear mRequests between them.
    for (const auto& request : const_cast<BulkCodecChoiceTest*>(this)->kernel().mRequests) {
      if (request.direction == 0 && request.request == kCpldRequest) {
        return request.value;
      }
    }
    return std::nullopt;
  }
};

TEST_F(BulkCodecChoiceTest, TheInputChannelsSetTheFrameWidthTheCpldByteAndTheFramesPerBlock) {
  struct Case {
    KnownDevice device;
    ULONG inChannels;
    ULONG rate;
    ULONG width, inFrames, outFrames;
    USHORT written;
  };
  // Up to 16 input channels use width 16, more use 32. At 44100 Hz the block keeps its size on
  // V01: 16 times 8 and 32 times 4 both make 128. The byte read is 0x0F, and bits 4 and 5 are set
  // on top of it, giving 0x3F; V01 at width 32 leaves bit 5 clear and gives 0x1F.
  const Case cases[] = {
      {V01, 16, 44100, 16, 8, 10, 0x3F}, {V01, 18, 44100, 32, 4, 10, 0x1F},  {V04, 32, 48000, 32, 4, 5, 0x3F},
      {V04, 16, 96000, 16, 8, 10, 0x3F}, {V04, 8, 192000, 16, 16, 20, 0x3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inChannels);
    identify(c.device);
    kernel().mRequests.clear();
    kernel().mInAnswer = {0x0F};
    channels().mInChannels = c.inChannels;
    channels().mSampleRate = c.rate;
    device().calcBulkTiming();
    EXPECT_EQ(device().selectedDmaInputChannels(), c.width);
    EXPECT_EQ(device().bulkInFramesPerBlock(), c.inFrames);
    EXPECT_EQ(device().bulkOutFramesPerBlock(), c.outFrames);
    EXPECT_EQ(cpldWritten(), std::optional<USHORT>(c.written));
  }
}

TEST_F(BulkCodecChoiceTest, AFailedCpldReadWritesNothingBack) {
  identify(V01);
  // An empty answer stands for the failed read. The bits to be preserved are then unknown, so
  // nothing may be written back; the frame width is still chosen.
  kernel().mInAnswer = {};
  channels().mInChannels = 16;
  device().calcBulkTiming();
  EXPECT_EQ(device().selectedDmaInputChannels(), 16u);
  EXPECT_EQ(cpldWritten(), std::nullopt);
}

TEST_F(BulkCodecChoiceTest, TheDecoderFollowsTheWidthAndTheInputChannels) {
  struct Case {
    KnownDevice device;
    ULONG width, inChannels;
    ULONG entry;  // kNoDmaEncoder: none
  };
  constexpr ULONG kNone = VLDevice::kNoDmaEncoder;
  // Width and channel count have to fit together: V01 has entry 14 for 18 channels at width 32 but
  // none at 16. The device matters too: 8 channels at width 16 give entry 9 on V01 and entry 0 on
  // V04. Since 0 is a real codec, only kNoDmaEncoder can stand for none.
  const Case cases[] = {
      {V01, 16, 16, 13}, {V01, 32, 18, 14},   {V01, 32, 32, 21},    {V01, 16, 2, 6},
      {V01, 16, 8, 9},   {V01, 16, 3, kNone}, {V01, 16, 18, kNone}, {V01, 32, 16, kNone},
      {V04, 16, 8, 0},   {V04, 32, 32, 2},    {V04, 16, 12, kNone},
  };
  givePipes(kBulkIn | kBulkOut);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "/" << c.inChannels);
    identify(c.device);
    channels().mInChannels = c.inChannels;
    // Starts as true, so a false can only come from the call. The encoder test starts with false
    // for the opposite reason.
    bool ok = true;
    const DmaCodecFn decoder = device().chooseDMADecoder(channels(), device().identity(), c.width, ok,
                                                         device().pipe(VLDevice::StreamPipe::bulkIn), nullptr);
    EXPECT_EQ(decoder, c.entry == kNone ? nullptr : dmaCodecTable().codec(c.entry));
    EXPECT_EQ(ok, c.entry != kNone);
  }
  bool ok = true;
  // A null decoder has two meanings, told apart by ok: false when no codec fits, true when there
  // is no pipe to decode from.
  EXPECT_EQ(device().chooseDMADecoder(channels(), device().identity(), 16, ok, nullptr, nullptr), nullptr);
  EXPECT_TRUE(ok) << "no input pipe is no failure";
}

TEST_F(BulkCodecChoiceTest, TheEncoderFollowsTheOutputChannelsTheDeviceAndTheInterruptPipe) {
  struct Case {
    KnownDevice device;
    ULONG outChannels;
    bool interruptPipe;
    ULONG entry;
    bool sideBytes;
  };
  constexpr ULONG kNone = VLDevice::kNoDmaEncoder;
  // V01 with 16 channels takes entry 33 without an interrupt pipe and 29 with one, and then also
  // fills the side bytes. V10 with 8 channels stays at entry 25 in spite of its interrupt pipe.
  // The device counts as well: at 10 channels with that pipe V01 takes 28 and V06 takes 39.
  const Case cases[] = {
      {V01, 2, false, 22, false},     {V01, 8, false, 25, false},  {V01, 16, false, 33, false},
      {V01, 16, true, 29, true},      {V01, 10, true, 28, true},   {V06, 10, true, 39, true},
      {V06, 10, false, 38, false},    {V07, 10, false, 38, false}, {V10, 8, true, 25, false},
      {V09, 8, true, 27, true},       {V03, 6, true, 26, true},    {V04, 16, false, 4, false},
      {V01, 11, false, kNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outChannels << (c.interruptPipe ? " interrupt" : ""));
    identify(c.device);
    givePipes(c.interruptPipe ? kInterruptOut : kBulkOut);
    channels().mOutChannels = c.outChannels;
    // Cleared for each case, or a message from an earlier one would be taken for this one's.
    clearLog();
    bool ok = false;
    device().chooseDMAEncoder(ok);
    EXPECT_EQ(device().dmaEncoderEntry(), c.entry);
    EXPECT_EQ(device().dmaEncoderFillsSideBytes(), c.sideBytes);
    EXPECT_EQ(ok, c.entry != kNone);
    EXPECT_EQ(logged("...no suitable encoder found for channel count:"), c.entry == kNone);
  }
  // Relies on the 11-channel case standing last in the table: its failed choice has to clear the
  // encoder left by the case before it.
  EXPECT_EQ(device().dmaEncoder(), nullptr) << "the last choice found none";
}

TEST_F(BulkCodecChoiceTest, EightChannelsOnTheSecondHlKeepTheBlockEncoderAndSayWhy) {
  identify(V10);
  givePipes(kInterruptOut);
  channels().mOutChannels = 8;
  bool ok = false;
  device().chooseDMAEncoder(ok);
  EXPECT_TRUE(logged("ERROR NOT FOR HL2\n"));
  // Entry 25 is also what V01 takes for 8 channels without an interrupt pipe.
  EXPECT_EQ(device().dmaEncoder(), dmaCodecTable().codec(25));
}

// With 964-byte interrupt packets the stream carries 20 frames a packet: the second HL then takes the interrupt
// form too, which encodes all 20, where the block encoder would encode only 10 of the frames mixed.
TEST_F(BulkCodecChoiceTest, EightChannelsOnTheSecondHlWithDoubledPacketsTakeTheInterruptForm) {
  identify(V10);
  givePipes(kInterruptOut, 964);
  channels().mOutChannels = 8;
  bool ok = false;
  device().chooseDMAEncoder(ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(logged("ERROR NOT FOR HL2\n"));
  // The same entry V09 takes for 8 channels with the default packet size.
  EXPECT_EQ(device().dmaEncoderEntry(), 27u);
  EXPECT_TRUE(device().dmaEncoderFillsSideBytes());
}

TEST_F(BulkCodecChoiceTest, AnOutOfRangeDigitalOutSelectorBecomesZero) {
  identify(X05);
  givePipes(kBulkOut);
  channels().mOutChannels = 8;
  // The entry is 34 plus the selector, so 2 gives 36. The 7 is out of range: 0 is stored back into
  // the settings and entry 34 chosen, which keeps settings and encoder in agreement.
  for (const auto& [selector, entry, stored] : {std::tuple{2u, 36u, 2u}, std::tuple{7u, 34u, 0u}}) {
    kernel().mSettings.mMode.mDigitalOutSelector = selector;
    bool ok = false;
    device().chooseDMAEncoder(ok);
    EXPECT_EQ(device().dmaEncoderEntry(), entry);
    EXPECT_EQ(kernel().mSettings.mMode.mDigitalOutSelector, stored);
  }
}

}  // namespace

namespace {

// A client's selector on X05 re-chooses the bulk encoder at once.
TEST_F(BulkCodecChoiceTest, TheDigitalOutSelectorOfX05ChoosesTheBulkEncoderAgain) {
  identify(X05);
  givePipes(kBulkOut);
  channels().mOutChannels = 8;
  kernel().mSettings.mMode.mDigitalOutSelector = 0;
  bool ok = false;
  device().chooseDMAEncoder(ok);
  ASSERT_EQ(device().dmaEncoderEntry(), 34u);
  // No chooseDMAEncoder call follows: the setter makes the choice itself and moves to 34 + 3 = 37.
  device().setDigitalOutSelector(3);
  EXPECT_EQ(kernel().mSettings.mMode.mDigitalOutSelector, 3u);
  EXPECT_EQ(device().dmaEncoderEntry(), 37u);
  // The setter ignores a selector out of range, whereas chooseDMAEncoder turns one found in the
  // settings into 0.
  device().setDigitalOutSelector(5);
  EXPECT_EQ(device().dmaEncoderEntry(), 37u) << "a selector above 3 changes nothing";
}

}  // namespace

namespace {

// The input pipe's rate is set and then read back; without an input pipe nothing is asked.
TEST_F(BulkCodecChoiceTest, TheInputPipesRateIsSetAndReadBack) {
  identify(V01);
  givePipes(kBulkIn | kBulkOut);
  channels().mSampleRate = 48000;
  device().setInterruptPipeFrequency();
  // Comparing the whole vector also shows that the rate is set just once. The pipe concerned is
  // the bulk input given above, whatever the method's name suggests.
  EXPECT_EQ(kernel().mFrequencies, std::vector<ULONG>{48000});
  EXPECT_EQ(kernel().mFrequencyReads, 1);
  givePipes(kBulkOut);
  device().setInterruptPipeFrequency();
  // The counter runs on across both calls, so a value still at 1 means that the second call read
  // nothing.
  EXPECT_EQ(kernel().mFrequencyReads, 1);
}

}  // namespace
