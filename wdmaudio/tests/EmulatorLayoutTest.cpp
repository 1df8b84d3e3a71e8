// Where the emulated DMA channels put samples: a stereo pair's ring channels, the silence of exclusively owned
// inputs, and blocks that cross the end of the cyclic buffer on the virtual cable's path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestAudioChild.h"
#include "machine/LogSink.h"
#include "nt/KeDpc.h"
#include "vncore/SampleArray.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"

namespace wdmtest {
namespace {

// The fixture adds two helpers to AudioChildTest: one opens pins that already run, the other
// widens the rings. Both rely on the base fixture's SetUp having prepared the rings.
class EmulatorLayoutTest : public AudioChildTest {
 protected:
  // Returns null when the pin can't be opened, so callers check the result before using it. A
  // failed change to RUN is only recorded by EXPECT, and the pin is still returned.
  ks::WavePin* openRunning(bool capture, KSDATAFORMAT_WAVEFORMATEXTENSIBLE format) {
    ks::WavePin* opened = openPin(capture ? MMEWave::kCapturePin : MMEWave::kRenderPin, capture, format);
    if (opened != nullptr) {
      EXPECT_EQ(opened->setState(KSSTATE_RUN), STATUS_SUCCESS);
    }
    return opened;
  }

  // Both rings channels wide, the device image and settings alike.
  void useRingChannels(std::uint32_t channels) {
    // ASSERT macros return from this helper alone, not from the test that called it. The call
    // belongs before start(), because registration hands the driver the address of mImage, and the
    // assignment below replaces that image.
    ASSERT_FALSE(
        Core::failed(mInputWriter.init(&mShared->mInputRing, channels, 0, 48000, 0, AudioSMView::Positions::Private)));
    ASSERT_FALSE(Core::failed(mRender->mRing.init(channels, 0, 48000, 0)));
    mImage = deviceImage({48000}, static_cast<UCHAR>(channels));
    mSettings.mChannels.mInChannels = channels;
    mSettings.mChannels.mOutChannels = channels;
  }

};

// The 24-bit sample of a captured frame's channel.
std::int32_t captured24(const std::vector<std::uint8_t>& bytes, std::uint32_t frame, std::uint32_t channel) {
  // The buffer holds packed stereo, so frame 1, channel 1 starts at byte (1 * 2 + 1) * 3 = 9.
  const std::uint8_t* at = &bytes[(frame * 2 + channel) * 3];
  // The three little-endian bytes go to bits 8 to 31, the layout inputSample() produces: 0x56,
  // 0x34, 0x12 become 0x12345600.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 | at[1] << 16 | at[2] << 24);
}

// Pairs count from 1, so sub-device 3 begins at ring channel (3 - 1) * 2 = 4. Both directions are
// checked, and on the render side the other six channels must stay zero.
TEST_F(EmulatorLayoutTest, TheThirdStereoPairUsesRingChannelsFourAndFive) {
  useRingChannels(8);
  // Type and sub-device number are copied into the client record at registration, so they must be
  // set before start().
  mType = MmeAdapterType_StereoPair;
  mSubDeviceId = 3;
  ASSERT_EQ(start(), STATUS_SUCCESS);
  ks::WavePin* capture = openRunning(true, pcmFormat(2, 24, 48000));
  ks::WavePin* render = openRunning(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(render, nullptr);
  std::vector<std::int16_t> audio(2 * 4096);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    // The values run from 100 to 8291: all fit 16 bits, none is zero and none repeats, so a
    // silent, swapped or shifted channel shows up.
    audio[i] = static_cast<std::int16_t>(100 + i);
  }
  ASSERT_EQ(render->write(audio.data(), static_cast<ULONG>(audio.size() * 2)), audio.size() * 2);
  // No period has run since the write, and after the restart the check below expects the first
  // rendered frame to hold audio[0].
  ASSERT_EQ(render->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(render->setState(KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(mRenderReader.attach(&mRender->mRing), Core::Result{});
  // Both starting points are taken before period(), which advances mInputFrames and moves the
  // stream on. The render side lands renderOffset() frames past the ring's write position.
  const std::uint32_t first = mInputFrames;
  std::uint32_t read = mRender->mRing.getWritePosition() + adapter()->renderOffset();
  period(256);
  std::vector<std::uint8_t> bytes(256 * 6);
  ASSERT_EQ(capture->read(bytes.data(), static_cast<ULONG>(bytes.size())), bytes.size());
  for (std::uint32_t frame = 0; frame < 256; ++frame) {
    ASSERT_EQ(captured24(bytes, frame, 0), inputSample(first + frame, 4)) << frame;
    ASSERT_EQ(captured24(bytes, frame, 1), inputSample(first + frame, 5)) << frame;
  }
  std::vector<std::int32_t> rendered(8 * 256);
  mRenderReader.readFrames(read, rendered.data(), nullptr, 256, copyingWith(copySamples), nullptr, nullptr);
  for (std::uint32_t frame = 0; frame < 256; ++frame) {
    for (std::uint32_t channel = 0; channel < 8; ++channel) {
      // A 16-bit sample comes back as the upper part of a 24-bit value, so 100 reads as 25600.
      const std::int32_t expected =
          channel == 4 || channel == 5 ? static_cast<std::int32_t>(audio[frame * 2 + channel - 4]) * 256 : 0;
      ASSERT_EQ(rendered[frame * 8 + channel], expected) << frame << " channel " << channel;
    }
  }
}

// A capture client must keep its timing while another owner holds the inputs: the position
// advances by a full period, but the bytes are zero.
TEST_F(EmulatorLayoutTest, ExclusivelyOwnedInputsAreCapturedAsSilenceWhileThePositionMoves) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  ks::WavePin* capture = openRunning(true, pcmFormat(2, 24, 48000));
  ASSERT_NE(capture, nullptr);
  mShared->mInputRing.mExclusiveOwner.store(1);
  machine::LogSink::instance().clear();
  period(256);
  ULONG position = 0;
  ASSERT_EQ(capture->stream()->GetPosition(&position), STATUS_SUCCESS);
  // One period is 256 frames of 2 channels with 3 bytes each, 1536 bytes. The buffer size in the
  // log line below, 24576, is 4096 such frames.
  EXPECT_EQ(position, 256u * 6);
  EXPECT_TRUE(machine::LogSink::instance().contains("ExclInputs lenMME:1536 wdmBufferSize:24576\n"));
  // The 0xAA fill proves that the read delivers zeros, since untouched bytes would fail the
  // comparison.
  std::vector<std::uint8_t> bytes(256 * 6, 0xAA);
  ASSERT_EQ(capture->read(bytes.data(), static_cast<ULONG>(bytes.size())), bytes.size());
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0));
  mShared->mInputRing.mExclusiveOwner.store(0);
  // The input writer went on during the silent period, so mInputFrames is already 256 frames
  // further. Capture must resume with the present input, not with the withheld frames.
  const std::uint32_t first = mInputFrames;
  period(256);
  ASSERT_EQ(capture->read(bytes.data(), static_cast<ULONG>(bytes.size())), bytes.size());
  EXPECT_EQ(captured24(bytes, 0, 1), inputSample(first, 1)) << "the inputs again once they are free";
}

// A refused bit depth must also leave the emulator without a stream, not bound to its former one.
TEST_F(EmulatorLayoutTest, TwentyBitsPerSampleAreRefused) {
  ASSERT_EQ(start(), STATUS_SUCCESS);
  ks::WavePin* render = openRunning(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(render, nullptr);
  MMEDMAEmulator* emulator = adapter()->getRenderEmulator();
  ASSERT_EQ(render->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  machine::LogSink::instance().clear();
  EXPECT_FALSE(emulator->initStream(adapter()->wave()->renderStream(), 2, 20, 0));
  EXPECT_TRUE(machine::LogSink::instance().contains("MMEDMAEmulator::initStream ERROR invalid bitsPerSample:20\n"));
  EXPECT_EQ(emulator->boundStream(), nullptr);
  // A valid depth binds the same stream again, so the refusal leaves nothing that blocks later
  // use, and TearDown closes a pin whose emulator has its stream.
  EXPECT_TRUE(emulator->initStream(adapter()->wave()->renderStream(), 2, 16, 0)) << "bound again";
}

class VirtualCableTest : public EmulatorLayoutTest {
 protected:
  // Thirteen calls cover 3900 frames, so the 14th puts 196 frames before the end and 104 at the
  // start.
  static constexpr std::uint32_t kFrames = 300;  // 4096 is no multiple of it: the 14th call crosses the end

  // The base SetUp loads the driver and finds its device first. The type has to be set before
  // start(), because registration reports it to the driver.
  void SetUp() override {
    EmulatorLayoutTest::SetUp();
    mType = MmeAdapterType_VirtualCable;
    ASSERT_EQ(start(), STATUS_SUCCESS);
  }

  // The cable's call: its input in the arrays, tarvwdm's output in them when it returns; the pins are serviced.
  void cable(std::vector<std::int32_t>& left, std::vector<std::int32_t>& right) {
    std::int32_t* arrays[2] = {left.data(), right.data()};
    // mClient is the record the driver sent at registration, so this calls the driver's own
    // callback with its own context.
    mClient.mpVirtualCableIO(mClient.mpContext, arrays, kFrames, 2);
    // Waits for the queued DPCs; without it a capture read right after the call could come before
    // the pin was serviced.
    KeFlushQueuedDpcs();
  }
};

TEST_F(VirtualCableTest, BlocksAcrossTheBufferEndKeepTheirFramesInOrder) {
  ks::WavePin* capture = openRunning(true, pcmFormat(2, 16, 48000));
  ks::WavePin* render = openRunning(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(render, nullptr);
  // Sixteen calls move 4800 frames, more than the 4096 of the buffer, so the stream passes its end
  // once.
  constexpr std::uint32_t kCalls = 16;
  std::vector<std::int16_t> audio(2 * kCalls * kFrames);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    // The largest value is 9599 * 3 + 1 = 28798, which still fits 16 bits, so no value repeats.
    audio[i] = static_cast<std::int16_t>(i * 3 + 1);
  }
  ASSERT_EQ(render->setState(KSSTATE_STOP), STATUS_SUCCESS);
  // The audio is written while the pin is stopped, so the first cable call already finds frame 0.
  ASSERT_EQ(render->write(audio.data(), static_cast<ULONG>(audio.size() * 2)), audio.size() * 2);
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  std::vector<std::uint8_t> recorded;
  for (std::uint32_t call = 0; call < kCalls; ++call) {
    SCOPED_TRACE(call);
    std::vector<std::int32_t> left(kFrames);
    std::vector<std::int32_t> right(kFrames);
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      left[frame] = inputSample(call * kFrames + frame, 0);
      right[frame] = inputSample(call * kFrames + frame, 1);
    }
    cable(left, right);
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      const std::size_t at = 2 * (call * kFrames + frame);
      // The arrays now hold the driver's output in place of the input. A 16-bit sample fills the
      // high half, so 1 becomes 65536.
      ASSERT_EQ(left[frame], audio[at] * 65536) << frame;
      ASSERT_EQ(right[frame], audio[at + 1] * 65536) << frame;
    }
    std::vector<std::uint8_t> bytes(kFrames * 4);
    ASSERT_EQ(capture->read(bytes.data(), static_cast<ULONG>(bytes.size())), bytes.size());
    recorded.insert(recorded.end(), bytes.begin(), bytes.end());
  }
  // Comparing the joined recording by running frame number exposes a lost, doubled or reordered
  // frame at the seam between calls as well as inside one.
  for (std::uint32_t frame = 0; frame < kCalls * kFrames; ++frame) {
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
      const std::uint8_t* at = &recorded[(frame * 2 + channel) * 2];
      const auto sample = static_cast<std::int16_t>(at[0] | at[1] << 8);
      ASSERT_EQ(sample, static_cast<std::int16_t>(inputSample(frame, channel) >> 16)) << frame;
    }
  }
}

// A write position between frames leaves parts that are no whole frames: the whole block goes to the buffer start.
TEST_F(VirtualCableTest, ABlockWhosePartsAreNoWholeFramesGoesToTheBufferStart) {
  ks::WavePin* capture = openRunning(true, pcmFormat(2, 16, 48000));
  ASSERT_NE(capture, nullptr);
  MMEDMAEmulator* emulator = adapter()->getCaptureEmulator();
  const ULONG size = emulator->BufferSize();
  ASSERT_EQ(size, 16384u);
  // The block has 300 * 4 = 1200 bytes, with 602 left before the end. That splits into 150.5 and
  // 149.5 frames, and 150 + 149 whole frames are not 300.
  ASSERT_EQ(emulator->Start(size - 602, TRUE), STATUS_SUCCESS);
  std::vector<std::int32_t> left(kFrames);
  std::vector<std::int32_t> right(kFrames);
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
    left[frame] = inputSample(frame, 0);
    right[frame] = inputSample(frame, 1);
  }
  machine::LogSink::instance().clear();
  std::int32_t* arrays[2] = {left.data(), right.data()};
  // The DPCs need no flush here, because the test reads the cyclic buffer itself and not through
  // the pin.
  mClient.mpVirtualCableIO(mClient.mpContext, arrays, kFrames, 2);
  EXPECT_TRUE(machine::LogSink::instance().contains("MMEDMAEmulator::onInput (frames1+frames2) != numFrames"));
  // The position still advances by the block's length modulo the buffer: 15782 + 1200 - 16384 =
  // 598.
  EXPECT_EQ(emulator->playPosition(), 598u);
  const auto* cyclic = static_cast<const std::uint8_t*>(emulator->SystemAddress());
  for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
      const std::uint8_t* at = cyclic + (frame * 2 + channel) * 2;
      ASSERT_EQ(static_cast<std::int16_t>(at[0] | at[1] << 8),
                static_cast<std::int16_t>(inputSample(frame, channel) >> 16))
          << frame;
    }
  }
}

}  // namespace
}  // namespace wdmtest
