// The wave filter through the port class: ranges, intersection, format checks, and streams whose audio crosses
// the per-period exchange.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

// Tests the wave filter from the outside in: its descriptor, the intersection, the format checks
// at opening, and then the audio that streams carry through the rings. SetUp starts the adapter on
// the default image of four stereo rates and keeps the filter's port and description for the
// tests. The later tests open a pin, put it in RUN and let period() play the device's part, then
// compare the client's bytes with the ring.
class WaveStreamTest : public AudioChildTest {
 protected:
  void SetUp() override {
    AudioChildTest::SetUp();
    ASSERT_EQ(start(), STATUS_SUCCESS);
    // The port stays with the fixture, which releases it at TearDown, so the tests only borrow it.
    mWave = filter(u"Wave");
    ASSERT_NE(mWave, nullptr);
    ASSERT_EQ(mWave->description(&mDescription), STATUS_SUCCESS);
  }

  // Returns a copy, so a test may change a range to force a mismatch without touching the filter's
  // own descriptor. On the default image, index 1 is the 48000 Hz range.
  KSDATARANGE_AUDIO pinRange(ULONG pin, ULONG index) const {
    return *reinterpret_cast<const KSDATARANGE_AUDIO*>(mDescription->Pins[pin].KsPinDescriptor.DataRanges[index]);
  }

  // A client's PCM range: up to 8 channels, 8 to 32 bits, 8 to 192 kHz.
  static KSDATARANGE_AUDIO clientRange() {
    // Wider than any range of the default image, except that its lower limits leave the pin's
    // minimum in force. An intersection with it therefore ends at the pin's own values unless a
    // test narrows it first.
    KSDATARANGE_AUDIO client{};
    client.DataRange = KSDATARANGE{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                   KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    client.MaximumChannels = 8;
    client.MinimumBitsPerSample = 8;
    client.MaximumBitsPerSample = 32;
    client.MinimumSampleFrequency = 8000;
    client.MaximumSampleFrequency = 192000;
    return client;
  }

  ks::IFilterPort* mWave = nullptr;
  const PCFILTER_DESCRIPTOR* mDescription = nullptr;
};

TEST_F(WaveStreamTest, ThePinsOfferOneStereoRangePerRateFrom16To24Bits) {
  ASSERT_EQ(mDescription->PinCount, 4u);
  // The port class steps through the pin array by this size, so it has to be the size of the
  // record the pins are made of.
  EXPECT_EQ(mDescription->PinSize, sizeof(PCPIN_DESCRIPTOR));
  EXPECT_EQ(mDescription->NodeCount, 2u);
  EXPECT_EQ(mDescription->ConnectionCount, 4u);
  for (const ULONG pin : {MMEWave::kCapturePin, MMEWave::kRenderPin}) {
    SCOPED_TRACE(pin);
    ASSERT_EQ(mDescription->Pins[pin].KsPinDescriptor.DataRangesCount, 4u) << "44100, 48000, 96000, 192000";
    // The ranges follow the order of the image's rates, so the second one is 48000 Hz.
    const KSDATARANGE_AUDIO range = pinRange(pin, 1);
    EXPECT_EQ(range.DataRange.FormatSize, sizeof(KSDATARANGE_AUDIO));
    EXPECT_EQ(range.MaximumChannels, 2u);
    EXPECT_EQ(range.MinimumBitsPerSample, 16u);
    EXPECT_EQ(range.MaximumBitsPerSample, 24u);
    EXPECT_EQ(range.MinimumSampleFrequency, 48000u);
    EXPECT_EQ(range.MaximumSampleFrequency, 48000u);
  }
  // The direction is seen from the filter: data flows out of the capture pin to the client, and
  // into the render pin from it.
  EXPECT_EQ(mDescription->Pins[0].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(mDescription->Pins[2].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);
  // No client can open pin 1, as its instance count is 0.
  EXPECT_EQ(mDescription->Pins[1].MaxGlobalInstanceCount, 0u);
}

TEST_F(WaveStreamTest, TheIntersectionIsAnExtensibleFormatOfTheCommonMaxima) {
  KSDATARANGE_AUDIO client = clientRange();
  KSDATARANGE_AUDIO mine = pinRange(2, 1);
  ULONG length = 0;
  // A call with no room asks for the size only. It answers with an overflow status and the length:
  // 64 bytes of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE make 104.
  EXPECT_EQ(mWave->intersect(2, &client.DataRange, &mine.DataRange, 0, nullptr, &length), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(length, 104u);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
  ASSERT_EQ(mWave->intersect(2, &client.DataRange, &mine.DataRange, sizeof(result), &result, &length), STATUS_SUCCESS);
  EXPECT_EQ(result.DataFormat.FormatSize, 104u);
  EXPECT_EQ(result.DataFormat.SampleSize, 0u);
  EXPECT_EQ(result.WaveFormatExt.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  // The result takes the smaller of the two maxima in each field: 2 of 8 and 2 channels, 24 of 32
  // and 24 bits, 48000 of 192000 and 48000 Hz. The block align follows as 2 x 3 = 6 bytes.
  EXPECT_EQ(result.WaveFormatExt.Format.nChannels, 2);
  EXPECT_EQ(result.WaveFormatExt.Format.wBitsPerSample, 24);
  EXPECT_EQ(result.WaveFormatExt.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(result.WaveFormatExt.Format.nBlockAlign, 6);
  // What WAVEFORMATEXTENSIBLE adds to the 18 bytes of WAVEFORMATEX: 40 - 18 = 22.
  EXPECT_EQ(result.WaveFormatExt.Format.cbSize, 22);
  EXPECT_EQ(result.WaveFormatExt.dwChannelMask, 0x3u);
  // Changed while the adapter is up. The same call that has just succeeded now fails, so the lock
  // takes effect without a restart.
  mSettings.mMode.mForcedRate = 44100;
  EXPECT_EQ(mWave->intersect(2, &client.DataRange, &mine.DataRange, sizeof(result), &result, &length), STATUS_NO_MATCH)
      << "a locked rate";
}

TEST_F(WaveStreamTest, ARefusedIntersectionLogsItsReason) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(KSDATARANGE_AUDIO& client, KSDATARANGE_AUDIO& mine);
    ULONG outputLength;
    bool withResult;
    bool withLength;
    NTSTATUS expected;
    const char* text;
  };
  const auto none = [](KSDATARANGE_AUDIO&, KSDATARANGE_AUDIO&) {};
  const ULONG whole = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
  // A length of 103 is one byte short but not 0, so it gets the status for a small buffer and not
  // that of a size query. With a client maximum of 8 bits, the common minimum is 16 and the common
  // maximum 8. With a client maximum of 44100 Hz, the common minimum is 48000 and the maximum
  // 44100. Both are empty ranges.
  const Case cases[] = {
      {"no length", none, whole, true, false, STATUS_INVALID_PARAMETER, "...!ResultantFormatLength\n"},
      {"room too small", none, 103, true, true, STATUS_BUFFER_TOO_SMALL, "...OutputBufferLength < sizeRequired\n"},
      {"no result", none, whole, false, true, STATUS_INVALID_PARAMETER, "...!ResultantFormatPtr\n"},
      {"one channel in common", [](KSDATARANGE_AUDIO&, KSDATARANGE_AUDIO& mine) { mine.MaximumChannels = 1; }, whole,
       true, true, STATUS_NO_MATCH, "...cDataRangeIntersection.MaximumChannels < 2\n"},
      {"no common width", [](KSDATARANGE_AUDIO& client, KSDATARANGE_AUDIO&) { client.MaximumBitsPerSample = 8; }, whole,
       true, true, STATUS_NO_MATCH,
       "...cDataRangeIntersection.MinimumBitsPerSample > cDataRangeIntersection.MaximumBitsPerSample\n"},
      {"no common rate", [](KSDATARANGE_AUDIO& client, KSDATARANGE_AUDIO&) { client.MaximumSampleFrequency = 44100; },
       whole, true, true, STATUS_NO_MATCH,
       "...cDataRangeIntersection.MinimumSampleFrequency > cDataRangeIntersection.MaximumSampleFrequency\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSDATARANGE_AUDIO client = clientRange();
    KSDATARANGE_AUDIO mine = pinRange(2, 1);
    // Both ranges are made anew for each case, so a change does not carry over into the next one.
    c.change(client, mine);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
    ULONG length = 0;
    machine::LogSink::instance().clear();
    EXPECT_EQ(mWave->intersect(2, &client.DataRange, &mine.DataRange, c.outputLength, c.withResult ? &result : nullptr,
                               c.withLength ? &length : nullptr),
              c.expected);
    // Three cases share STATUS_NO_MATCH and two share STATUS_INVALID_PARAMETER, so only the logged
    // text proves that the intended check refused the call.
    EXPECT_TRUE(machine::LogSink::instance().contains(c.text)) << machine::LogSink::instance().text();
  }
}

TEST_F(WaveStreamTest, FormatsAreCheckedSizeFirstAndFaultyFieldsRefused) {
  struct Case {
    const char* name;
    ULONG formatSize;
    WORD blockAlign;
    DWORD rate;
  };
  // Each case spoils one field of a format that would be accepted otherwise. A size of 81 is one
  // byte less than the 64-byte head and the 18-byte WAVEFORMATEX together. The zero block align
  // and zero rate have to be refused before anything divides by them, and 32000 Hz is in none of
  // the pin's ranges.
  for (const Case& c :
       {Case{"only the head", sizeof(KSDATAFORMAT), 4, 48000}, Case{"a wave format cut short", 81, 4, 48000},
        Case{"block align 0", 104, 0, 48000}, Case{"rate 0", 104, 4, 0}, Case{"a rate not offered", 104, 4, 32000}}) {
    SCOPED_TRACE(c.name);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = pcmFormat(2, 16, c.rate);
    format.DataFormat.FormatSize = c.formatSize;
    format.WaveFormatExt.Format.nBlockAlign = c.blockAlign;
    openPin(MMEWave::kRenderPin, false, format, STATUS_INVALID_DEVICE_REQUEST);
  }
  // The same format with no field spoiled opens, which shows that the refusals above came from the
  // changed fields.
  ASSERT_NE(openPin(MMEWave::kRenderPin, false, pcmFormat(2, 16, 48000), STATUS_SUCCESS), nullptr);
  EXPECT_EQ(adapter()->wave()->renderStream()->sampleSize(), 4u) << "the block align";
}

TEST_F(WaveStreamTest, OnlyIntegerPcmSubFormatsAreAccepted) {
  static constexpr GUID kOtherSubFormat = {
      0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  struct Case {
    const char* name;
    void (*change)(KSDATAFORMAT_WAVEFORMATEXTENSIBLE&);
    NTSTATUS expected;
  };
  // The shorter size is accepted with the plain PCM tag, where no extension is expected, and
  // refused with the extensible tag, which promises one. A cbSize of 21 is one byte less than the
  // 22 that the extension needs. The sub-format is stated twice, in the head and in the extension,
  // and either one can get the format refused.
  const Case cases[] = {
      {"extensible PCM", [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE&) {}, STATUS_SUCCESS},
      {"plain PCM without the extension",
       [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) {
         f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_PCM;
         f.WaveFormatExt.Format.cbSize = 0;
         f.DataFormat.FormatSize = kKsWaveFormatExBytes;
       },
       STATUS_SUCCESS},
      {"another sub-format in the head",
       [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) { f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG; },
       STATUS_INVALID_DEVICE_REQUEST},
      {"another sub-format in the extension",
       [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) { f.WaveFormatExt.SubFormat = kOtherSubFormat; },
       STATUS_INVALID_DEVICE_REQUEST},
      {"another format tag", [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) { f.WaveFormatExt.Format.wFormatTag = 0x0003; },
       STATUS_INVALID_DEVICE_REQUEST},
      {"an extensible format cut short",
       [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) { f.DataFormat.FormatSize = kKsWaveFormatExBytes; },
       STATUS_INVALID_DEVICE_REQUEST},
      {"an extension shorter than its record",
       [](KSDATAFORMAT_WAVEFORMATEXTENSIBLE& f) { f.WaveFormatExt.Format.cbSize = 21; }, STATUS_INVALID_DEVICE_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = pcmFormat(2, 24, 48000);
    c.change(format);
    ks::WavePin* pin = openPin(MMEWave::kRenderPin, false, format, c.expected);
    if (pin != nullptr) {
      // Setting the format that is already open must succeed, also for the plain PCM form.
      EXPECT_EQ(pin->setFormat(&format.DataFormat), STATUS_SUCCESS) << "the same format again";
      pin->close();
      // openPin has noted the pin for closing at TearDown. It was closed here so that the next
      // case can open the render pin, so its entry has to go as well, or it would be closed twice.
      mPins.pop_back();
    }
  }
  ks::WavePin* pin = openPin(MMEWave::kRenderPin, false, pcmFormat(2, 24, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE other = pcmFormat(2, 24, 48000);
  other.WaveFormatExt.SubFormat = kOtherSubFormat;
  // The sub-format is refused here with another status than at opening, where the same change
  // gives STATUS_INVALID_DEVICE_REQUEST.
  EXPECT_EQ(pin->setFormat(&other.DataFormat), STATUS_NOT_SUPPORTED) << "a format change checks it too";
}

TEST_F(WaveStreamTest, ASecondStreamOfADirectionIsRefused) {
  ASSERT_NE(openPin(MMEWave::kCapturePin, true, pcmFormat(2, 24, 48000), STATUS_SUCCESS), nullptr);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = pcmFormat(2, 24, 48000);
  PMINIPORTWAVECYCLICSTREAM stream = nullptr;
  PDMACHANNEL channel = nullptr;
  PSERVICEGROUP group = nullptr;
  // Goes to the miniport directly, past the port, so the refusal is the miniport's own. The format
  // is the one that has just been accepted, which leaves the open capture stream as the reason.
  EXPECT_EQ(adapter()->wave()->NewStream(&stream, nullptr, NonPagedPool, 0, TRUE, &format.DataFormat, &channel, &group),
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(WaveStreamTest, PositionsAndNotificationFollowTheFormatAndTheBlock) {
  ks::WavePin* pin = openPin(MMEWave::kRenderPin, false, pcmFormat(2, 16, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  IMiniportWaveCyclicStream* stream = pin->stream();
  // The conversion below needs a rate, and the stream has not run yet, so the test sets it.
  adapter()->wave()->setCurrentRate(48000);
  LONGLONG position = 192000;
  ASSERT_EQ(stream->NormalizePhysicalPosition(&position), STATUS_SUCCESS);
  // 192000 bytes are 48000 frames of 4 bytes, one second at 48000 Hz, which is 10000000 units of
  // 100 ns.
  EXPECT_EQ(position, 10000000);
  ULONG framing = 0;
  machine::LogSink::instance().clear();
  // The 10 ms asked for are within the limits and are logged as 480 frames, but the answer is the
  // block's own time: 256 / 48000 s is 5.33 ms, cut to 5.
  EXPECT_EQ(stream->SetNotificationFreq(10, &framing), 5u) << "256 frames at 48000 Hz";
  EXPECT_EQ(framing, 1024u);
  const std::string log = machine::LogSink::instance().text();
  const size_t asked = log.find("...iFrequency:48000 mNotificationInterval:10 framingsize:480\n");
  // The later search starts from this place, so the line with the block's values has to come after
  // the one with the interval asked for.
  EXPECT_NE(asked, std::string::npos) << log;
  EXPECT_NE(log.find("...iFrequency:48000 mNotificationInterval:5 framingsize:1024\n", asked), std::string::npos)
      << log;
  EXPECT_EQ(pin->bufferSize(), 16384u) << "4096 frames of 4 bytes";
}

TEST_F(WaveStreamTest, RenderedAudioReachesTheRenderRingRightJustified) {
  ks::WavePin* pin = openPin(MMEWave::kRenderPin, false, pcmFormat(2, 16, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  std::vector<std::int16_t> audio(2 * 4096);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    // The 1024 samples compared below run from -3000 to 4161, so the test covers the sign as well
    // as the size of a sample.
    audio[i] = static_cast<std::int16_t>(i * 7 - 3000);
  }
  // Written before RUN, so that the first period already finds audio to play.
  ASSERT_EQ(pin->write(audio.data(), static_cast<ULONG>(audio.size() * 2)), audio.size() * 2);
  ASSERT_EQ(pin->setState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
  ASSERT_EQ(pin->setState(KSSTATE_PAUSE), STATUS_SUCCESS);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // Three state changes lead to RUN, but only one attach is sent.
  EXPECT_EQ(std::count(mCodes.begin(), mCodes.end(), MMEIOCode_AttachMME), 1);
  ASSERT_EQ(mRenderReader.attach(&mRender->mRing), Core::Result{});
  // Both the check of the advance and the place to read from start here, so it has to be taken
  // before the period.
  const std::uint32_t before = mRender->mRing.getWritePosition();
  period(512);
  ASSERT_EQ(mRender->mRing.getWritePosition(), before + 512);
  std::vector<std::int32_t> rendered(2 * 512);
  // The adapter writes ahead of the ring's write position by this offset, so the client's first
  // frame lies there and not at the old position itself.
  std::uint32_t read = before + adapter()->renderOffset();
  mRenderReader.readFrames(read, rendered.data(), nullptr, 512, copyingWith(copySamples), nullptr, nullptr);
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    // A 16-bit sample sits in the low 24 bits of the word with its sign kept: -3000 becomes
    // -768000.
    ASSERT_EQ(rendered[i], static_cast<std::int32_t>(audio[i]) * 256) << "sample " << i;
  }
}

TEST_F(WaveStreamTest, CapturedAudioIsTheInputRingsHighBits) {
  ks::WavePin* pin = openPin(MMEWave::kCapturePin, true, pcmFormat(2, 24, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // The number of the first input frame the period will add. The expected samples are worked out
  // from it, so it has to be read before period() counts on.
  const std::uint32_t first = mInputFrames;
  period(512);
  std::vector<std::uint8_t> captured(512 * 6);
  ASSERT_EQ(pin->read(captured.data(), static_cast<ULONG>(captured.size())), captured.size());
  for (std::uint32_t frame = 0; frame < 512; ++frame) {
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
      // Three bytes per sample and two samples per frame: frame 1, channel 1 begins at byte 9.
      const std::uint8_t* bytes = &captured[(frame * 2 + channel) * 3];
      // Puts the 3 bytes in the upper part of the word, leaving the low byte 0, to compare with
      // the left-justified samples of the ring.
      const std::uint32_t sample = bytes[0] << 8 | bytes[1] << 16 | bytes[2] << 24;
      ASSERT_EQ(static_cast<std::int32_t>(sample), inputSample(first + frame, channel)) << frame;
    }
  }
}

TEST_F(WaveStreamTest, AClientRewritingTheSharedRingsGeometryCannotMoveTheReadOutsideIt) {
  ks::WavePin* pin = openPin(MMEWave::kCapturePin, true, pcmFormat(2, 24, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  // One period with the ring intact comes first, so that the adapter has taken in the geometry
  // before it changes.
  period(256);
  AudioSM& ring = mShared->mInputRing;
  // The new values contradict each other and the real ring: a frame count of 0 beside a byte count
  // of 0xFFFFFFFF. Reading by any of them would end the exchange or lead outside the ring.
  ring.nChannels = 32;
  ring.mRingFrames = 0;
  ring.mChannelBytes = 4096;
  ring.mRingBytes = 0xFFFFFFFF;
  ring.mExclusiveOwner.store(0);
  period(8 * 256);
  // 256 frames before the change and 2048 after it make 2304, so the reading went on as if nothing
  // had been written.
  EXPECT_EQ(mRender->mReadCursor, static_cast<std::int32_t>(9 * 256)) << "read with the geometry kept";
  std::vector<std::uint8_t> captured(9 * 256 * 6);
  // All 2304 frames of 6 bytes also reached the client, 13824 bytes in all.
  EXPECT_EQ(pin->read(captured.data(), static_cast<ULONG>(captured.size())), captured.size());
}

// A client may spoil the geometry just when the adapter first reads it: nothing moves while it does not validate,
// and the exchange picks the ring up at the first period that finds it whole.
TEST_F(WaveStreamTest, ARingWhoseGeometryFailedToValidateIsTakenUpLater) {
  ks::WavePin* pin = openPin(MMEWave::kCapturePin, true, pcmFormat(2, 24, 48000), STATUS_SUCCESS);
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->setState(KSSTATE_RUN), STATUS_SUCCESS);
  AudioSM& ring = mShared->mInputRing;
  const std::uint32_t frames = ring.mRingFrames;
  // Spoiled before the first period, unlike in the test above, so the adapter has no earlier
  // geometry to fall back on.
  ring.mRingFrames = 0;
  period(256);
  // The cursor must not move while there is no valid ring, or the frames that arrived meanwhile
  // would be lost.
  EXPECT_EQ(mRender->mReadCursor, 0) << "no ring to read";
  ring.mRingFrames = frames;
  period(256);
  // The 256 frames of the refused period are still in the ring, and the next period takes them
  // together with its own 256.
  EXPECT_EQ(mRender->mReadCursor, 512) << "both periods' frames";
}

}  // namespace
}  // namespace wdmtest
