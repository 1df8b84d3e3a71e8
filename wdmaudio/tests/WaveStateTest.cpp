// Wave stream states: what a stream that is not running does to the rings and its position, and the state
// machine's edges (SetFormat in RUN, a deferred format the device refuses, the other stream's format flag, the
// adapter's running state, the notification interval).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestAudioChild.h"
#include "machine/LogSink.h"
#include "vncore/SampleArray.h"
#include "wdmaudio/MMEDMAEmulator.h"
#include "wdmaudio/MMEWave.h"
#include "wdmaudio/MMEWaveStream.h"

namespace wdmtest {
namespace {

// Drives one or two streams through their states and checks what each exchange period leaves in
// the rings, the stream position and the requests the child has recorded. SetUp starts the adapter
// and attaches a reader to the render ring, so a test begins with an adapter that is up and no
// open pin. Tests open pins with open(), change state through the pin, and move time on with
// period() or renderedBy(). Pins are closed by the base fixture's TearDown.
class WaveStateTest : public AudioChildTest {
 protected:
  void SetUp() override {
    AudioChildTest::SetUp();
    ASSERT_EQ(start(), STATUS_SUCCESS);
    // renderedBy() reads through this view, so it has to be attached before a test asks for
    // rendered samples.
    ASSERT_EQ(mRenderReader.attach(&mRender->mRing), Core::Result{});
  }

  ks::WavePin* open(bool capture, KSDATAFORMAT_WAVEFORMATEXTENSIBLE format) {
    return openPin(capture ? MMEWave::kCapturePin : MMEWave::kRenderPin, capture, format);
  }

  static ULONG position(ks::WavePin* pin) {
    // Starts from a value that no test expects, so a call that succeeds without writing a position
    // still fails the comparison.
    ULONG bytes = ~0u;
    EXPECT_EQ(pin->stream()->GetPosition(&bytes), STATUS_SUCCESS);
    return bytes;
  }

  // One period of frames; the render ring's samples it wrote (stereo), read where the adapter wrote them.
  std::vector<std::int32_t> renderedBy(std::uint32_t frames) {
    // Taken before the period runs, because the period moves the write position on. The adapter
    // writes renderOffset() frames ahead of this point.
    std::uint32_t read = mRender->mRing.getWritePosition() + adapter()->renderOffset();
    period(frames);
    std::vector<std::int32_t> rendered(2 * frames);
    mRenderReader.readFrames(read, rendered.data(), nullptr, frames, copyingWith(copySamples), nullptr, nullptr);
    return rendered;
  }

  // Counts over the whole test: the list is not emptied in between, so the tests compare running
  // totals.
  std::size_t attaches() const { return std::count(mCodes.begin(), mCodes.end(), MMEIOCode_AttachMME); }

};

// The client's 16-bit stereo audio, as the render ring carries it: frames from first on.
std::vector<std::int32_t> asRendered(const std::vector<std::int16_t>& audio, std::uint32_t first,
                                     std::uint32_t frames) {
  std::vector<std::int32_t> samples;
  // Stereo samples are interleaved, so the frame numbers double: 256 frames from frame 256 on are
  // samples 512 to 1023.
  for (std::uint32_t i = 2 * first; i < 2 * (first + frames); ++i) {
    // Times 256 widens a 16-bit sample to 24 bits in the low part of the word: 1 becomes 256, and
    // -1 becomes -256.
    samples.push_back(static_cast<std::int32_t>(audio[i]) * 256);
  }
  return samples;
}

TEST_F(WaveStateTest, APausedOrStoppedRenderStreamPlaysSilenceAndResumesWhereItStopped) {
  ks::WavePin* pin = open(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(pin, nullptr);
  std::vector<std::int16_t> audio(2 * 8192);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    // The values run from 1 to 16384: never zero, so audio cannot pass for silence, and never
    // repeated, so a read from the wrong frame shows.
    audio[i] = static_cast<std::int16_t>(1 + i % 30011);
  }
  // All the audio is queued before RUN, 8192 frames or 32768 bytes, far more than the periods
  // below use. Silence therefore cannot come from a lack of data.
  ASSERT_EQ(pin->write(audio.data(), static_cast<ULONG>(audio.size() * 2)), audio.size() * 2);
  ASSERT_EQ(pin->setState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(pin->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(renderedBy(256), asRendered(audio, 0, 256));
  // 256 frames of 4 bytes each.
  EXPECT_EQ(position(pin), 1024u);
  ASSERT_EQ(pin->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(renderedBy(512), std::vector<std::int32_t>(1024, 0)) << "silence from the first period in PAUSE";
  EXPECT_EQ(position(pin), 1024u) << "the position stands still in PAUSE";
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // The 512 silent frames took nothing from the client's audio: the next sample played is that of
  // frame 256, not of frame 768.
  EXPECT_EQ(renderedBy(256), asRendered(audio, 256, 256)) << "RUN goes on from where it stopped";
  EXPECT_EQ(position(pin), 2048u);
  // Periods spent in PAUSE do not count as underruns.
  EXPECT_EQ(pin->counters().underrun, 0u);
  ASSERT_EQ(pin->setState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(renderedBy(256), std::vector<std::int32_t>(512, 0)) << "a stopped stream plays silence";
  EXPECT_EQ(position(pin), 2048u) << "and stands still";
}

TEST_F(WaveStateTest, APausedCaptureStreamConsumesInputButRecordsNothing) {
  ks::WavePin* pin = open(true, pcmFormat(2, 24, 48000));
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  period(256);
  // A frame is two channels of 3 bytes, so the position is 1536.
  EXPECT_EQ(position(pin), 256u * 6);
  ASSERT_EQ(pin->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  std::vector<std::uint8_t> captured(4096 * 6);
  // Takes out what was recorded before the pause. Without this, the later read of 0 bytes could
  // not show that PAUSE recorded nothing. The buffer has room for 4096 frames, so the count
  // returned is what was there and not what was asked for.
  EXPECT_EQ(pin->read(captured.data(), static_cast<ULONG>(captured.size())), 256u * 6);
  period(512);
  // 256 frames while running and 512 while paused: the cursor keeps up with the input in both
  // states.
  EXPECT_EQ(mRender->mReadCursor, 768) << "the input is consumed";
  EXPECT_EQ(position(pin), 256u * 6) << "the position stands still";
  EXPECT_EQ(pin->read(captured.data(), static_cast<ULONG>(captured.size())), 0u);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  period(256);
  ASSERT_EQ(pin->read(captured.data(), static_cast<ULONG>(captured.size())), 256u * 6);
  for (std::uint32_t frame = 0; frame < 256; ++frame) {
    const std::uint8_t* bytes = &captured[frame * 6];
    // The three little-endian bytes go into the upper 24 bits, which gives the left-justified form
    // that inputSample returns.
    const std::uint32_t sample = bytes[0] << 8 | bytes[1] << 16 | bytes[2] << 24;
    // The first frame recorded after the pause is number 768, so the 512 frames that arrived
    // during it are dropped and not delivered late.
    ASSERT_EQ(static_cast<std::int32_t>(sample), inputSample(768 + frame, 0)) << frame;
  }
}

TEST_F(WaveStateTest, SetFormatIsRefusedWhileTheStreamRuns) {
  ks::WavePin* pin = open(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // Differs from the open format in its sample width only, so bitsPerSample() tells whether the
  // change took effect.
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE other = pcmFormat(2, 24, 48000);
  // The literal is unsigned and NTSTATUS is signed, hence the cast.
  EXPECT_EQ(pin->setFormat(&other.DataFormat), static_cast<NTSTATUS>(0xC0000010));
  EXPECT_EQ(adapter()->getRenderEmulator()->bitsPerSample(), 16u) << "nothing changed";
  // PAUSE is enough to allow a format change; the stream need not go to STOP.
  ASSERT_EQ(pin->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(pin->setFormat(&other.DataFormat), STATUS_SUCCESS);
  EXPECT_EQ(adapter()->getRenderEmulator()->bitsPerSample(), 24u);
}

TEST_F(WaveStateTest, ARunWhoseDeferredFormatTheDeviceRefusesKeepsTheOldState) {
  ks::WavePin* pin = open(false, pcmFormat(2, 24, 96000));
  ASSERT_NE(pin, nullptr);
  MMEWaveStream* stream = adapter()->wave()->renderStream();
  // The pin is already open, so the refusal meets the RUN that has to apply the 96000 Hz format.
  mAcceptConfigChange = false;
  EXPECT_EQ(pin->setState(KSSTATE_RUN), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(stream->state(), KSSTATE_STOP);
  // The flag stays clear after the refusal, which is why the second RUN applies the format again
  // without another call to setFormat.
  EXPECT_FALSE(stream->formatApplied());
  EXPECT_FALSE(stream->isRunning());
  EXPECT_EQ(attaches(), 0u) << "the adapter did not attach";
  mAcceptConfigChange = true;
  EXPECT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(stream->state(), KSSTATE_RUN);
  EXPECT_EQ(mSettings.mChannels.mSampleRate, 96000u);
  // The first RUN failed before attaching, so the total is 1 and not 2.
  EXPECT_EQ(attaches(), 1u);
}

TEST_F(WaveStateTest, RunningOneStreamMarksAStoppedOtherForReconfiguration) {
  ks::WavePin* capture = open(true, pcmFormat(2, 24, 48000));
  ASSERT_NE(capture, nullptr);
  MMEWaveStream* captureStream = adapter()->wave()->captureStream();
  ASSERT_EQ(capture->setState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(capture->setState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(captureStream->formatApplied()) << "stopping keeps the flag";
  ks::WavePin* render = open(false, pcmFormat(2, 24, 48000));
  ASSERT_NE(render, nullptr);
  // The capture stream's own RUN has logged too; emptying the log leaves only what the render
  // stream's RUN writes.
  machine::LogSink::instance().clear();
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(machine::LogSink::instance().contains(
      "START STREAM : other stream is not running -> allow change but mark other for reconfig\n"));
  // The render stream may have changed the device's configuration while capture stood still, so
  // capture can no longer count on its format being in force.
  EXPECT_FALSE(captureStream->formatApplied());
  EXPECT_TRUE(adapter()->wave()->renderStream()->formatApplied());
  machine::LogSink::instance().clear();
  ASSERT_EQ(capture->setState(KSSTATE_RUN), STATUS_SUCCESS);
  const std::string log = machine::LogSink::instance().text();
  EXPECT_NE(log.find("START STREAM : check other stream frequency\n"), std::string::npos) << log;
  // This line is logged because the flag was cleared above: the capture stream's RUN applies its
  // format again before it starts.
  EXPECT_NE(log.find("!mbSetFormatCalled\n"), std::string::npos) << "the capture format is applied again";
  EXPECT_NE(log.find("SetFormat returned 00000000\n"), std::string::npos) << log;
  EXPECT_TRUE(captureStream->formatApplied());
}

// The adapter stays running while either stream runs: pausing one of two sends no new attach when it runs again.
TEST_F(WaveStateTest, PausingOneOfTwoRunningStreamsKeepsTheAdapterRunning) {
  ks::WavePin* capture = open(true, pcmFormat(2, 24, 48000));
  ks::WavePin* render = open(false, pcmFormat(2, 24, 48000));
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(render, nullptr);
  ASSERT_EQ(capture->setState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // The second stream finds the adapter running already, so two RUNs send one attach.
  EXPECT_EQ(attaches(), 1u);
  ASSERT_EQ(render->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_EQ(attaches(), 1u) << "the capture stream kept the adapter running";
  ASSERT_EQ(render->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(capture->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(render->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // Render was paused first and capture after it, so no stream was left running and the next RUN
  // has to attach again. The totals over the test go 1, 1, 2.
  EXPECT_EQ(attaches(), 2u) << "both paused: the adapter stopped running";
}

TEST_F(WaveStateTest, TheNotificationIntervalIsClampedBeforeTheBlockReplacesIt) {
  ks::WavePin* pin = open(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(pin, nullptr);
  struct Case {
    ULONG asked;
    const char* clamped;
  };
  // The interval is held between 1 and 100 ms, and the frames follow from it: 48000 x 1 / 1000 =
  // 48 and 48000 x 100 / 1000 = 4800.
  for (const Case& c : {Case{0, "...iFrequency:48000 mNotificationInterval:1 framingsize:48\n"},
                        Case{250, "...iFrequency:48000 mNotificationInterval:100 framingsize:4800\n"}}) {
    SCOPED_TRACE(c.asked);
    machine::LogSink::instance().clear();
    ULONG framing = 0;
    // The answer is the same for both requests: a block of 256 frames at 48000 Hz lasts 5.33 ms,
    // cut to 5, and takes 256 x 4 = 1024 bytes.
    EXPECT_EQ(pin->stream()->SetNotificationFreq(c.asked, &framing), 5u);
    EXPECT_EQ(framing, 1024u);
    const std::string log = machine::LogSink::instance().text();
    const std::size_t clamped = log.find(c.clamped);
    EXPECT_NE(clamped, std::string::npos) << log;
    // The search begins at the clamped line, so the test also fixes the order: first the clamp,
    // then the block's own interval.
    EXPECT_NE(log.find("...iFrequency:48000 mNotificationInterval:5 framingsize:1024\n", clamped), std::string::npos)
        << log;
  }
}

TEST_F(WaveStateTest, AStateOutsideTheFourIsStored) {
  ks::WavePin* pin = open(false, pcmFormat(2, 16, 48000));
  ASSERT_NE(pin, nullptr);
  // Calls the stream directly, so the value reaches the miniport without passing through the pin's
  // own setState.
  EXPECT_EQ(pin->stream()->SetState(static_cast<KSSTATE>(7)), STATUS_SUCCESS);
  EXPECT_EQ(adapter()->wave()->renderStream()->state(), static_cast<KSSTATE>(7));
  // Takes the stream back to STOP from the unknown state, so that TearDown closes a stream in an
  // ordinary state.
  EXPECT_EQ(pin->stream()->SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(adapter()->wave()->renderStream()->state(), KSSTATE_STOP);
}

}  // namespace
}  // namespace wdmtest
