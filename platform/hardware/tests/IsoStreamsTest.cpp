/*
 * Exchanges isochronous packets with four family models and compares sizes, bytes, logs and totals
 * with values taken from the device's clock or worked out by hand. A fixture's SetUp, or the test
 * itself, selects a configuration and alternates through build(), which also attaches the streams.
 * The test then sets rate, clock offset, format, signal or loopback on the shared streams object
 * and moves packets with in() and out(). Frame and microframe together name a slot, frame * 8 +
 * microframe at high speed, and both the clock's counts and the loopback go by it. Settings stay
 * in force until changed, so setters come before the packets they are meant for.
 */
#include "hardware/IsoStreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "IsoStreamsFixture.h"
#include "hardware/HeaderedPacket.h"

namespace {

using namespace isotest;

// The multiples of 48000 give whole frames per packet (48000 / 8000 = 6), while those of 44100 do
// not (44.1 per millisecond), so both steady and varying packet sizes are covered.
inline constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// In parts per million. An offset makes even 48 kHz fractional: +100 gives 48004.8 frames per
// second.
inline constexpr LONG kOffsets[] = {0, 100, -100};
// Above zero so that the feedback test can ask the clock about frame - 1 without unsigned
// wraparound.
inline constexpr ULONG kFirstFrame = 1000;

// Reads three little-endian bytes, so 56 34 12 becomes 0x123456. The caller must make sure that at
// + 2 lies inside bytes, as nothing is checked here.
ULONG word24(const Bytes& bytes, SIZE_T at) {
  return bytes[at] | ULONG{bytes[at + 1]} << 8 | ULONG{bytes[at + 2]} << 16;
}

// The ramp's 24-bit sample of channel at device frame.
ULONG ramp24(ULONG64 frame, ULONG channel) {
  // The low 16 bits of the frame number sit above the channel byte, so neighbouring frames and
  // channels always differ: frame 978 (0x3D2), channel 1 gives 0x03D201. The mask makes the ramp
  // repeat after 65536 frames.
  return static_cast<ULONG>(((frame << 8) | channel) & 0xFFFFFF);
}

class IsoStreamsTest : public IsoStreamsFixture {
 protected:
  void SetUp() override {
    build(FamilyKey::classCompliant2, 1, {{1, 1}, {2, 1}});
    // Packed 24-bit samples rather than the alternates' 4-byte slots.
    for (const UCHAR address : {kAudioOut, kAudioIn}) {
      // Two channels of 3 bytes make a 6-byte frame, the size the tests on this fixture count with
      // unless they set another format.
      streams->setFormat(address, {2, 3, SampleOrder::littleEndian});
    }
  }
};

TEST_F(IsoStreamsTest, InputCountsFollowTheDeviceClockAtEveryRateAndSpeed) {
  // With one 2-byte channel, half the packet's size is its frame count. The largest packet here,
  // 193 frames or 386 bytes, stays below kRoom, so the room never shortens a count.
  streams->setFormat(kAudioIn, {1, 2, SampleOrder::littleEndian});
  for (const UsbSpeed speed : {UsbSpeed::full, UsbSpeed::high}) {
    const ULONG slotsPerFrame = speed == UsbSpeed::high ? 8 : 1;
    streams->setBusSpeed(speed);
    for (const ULONG rate : kRates) {
      for (const LONG ppm : kOffsets) {
        SCOPED_TRACE(testing::Message() << "rate " << rate << " ppm " << ppm << " slots " << slotsPerFrame);
        streams->setRate(rate);
        streams->setClockPpm(ppm);
        const double perSecond = rate * (1.0 + ppm * 1e-6);
        const double perPacket = perSecond / (1000.0 * slotsPerFrame);
        // A packet can only carry the whole number just below or above the average. At 48 kHz and
        // +100 ppm the average is 6.0006, so 6 and 7 are allowed; with no offset both roundings
        // are 6 and the set has one member.
        const std::set<SIZE_T> allowed{static_cast<SIZE_T>(std::floor(perPacket)),
                                       static_cast<SIZE_T>(std::ceil(perPacket))};
        ULONG64 total = 0;
        for (ULONG frame = kFirstFrame; frame < kFirstFrame + 1000; ++frame) {
          for (UCHAR microframe = 0; microframe < slotsPerFrame; ++microframe) {
            const SIZE_T frames = in(kAudioIn, frame, microframe).size() / 2;
            ASSERT_TRUE(allowed.contains(frames)) << frames << " frames at " << frame << "." << int{microframe};
            total += frames;
          }
        }
        // The 1000 frames last one second. Carrying the fraction from packet to packet keeps the
        // sum within one frame of the ideal, 48004 or 48005 for 48004.8; rounding each packet by
        // itself would drift far beyond that.
        EXPECT_LE(std::fabs(static_cast<double>(total) - perSecond), 1.0);
      }
    }
  }
}

TEST_F(IsoStreamsTest, At44100TheCountsFormTheirKnownPatterns) {
  streams->setRate(44100);
  streams->setFormat(kAudioIn, {1, 2, SampleOrder::littleEndian});
  streams->setBusSpeed(UsbSpeed::full);
  ULONG fortyFives = 0;
  for (ULONG frame = 0; frame < 1000; ++frame) {
    const SIZE_T frames = in(kAudioIn, frame).size() / 2;
    // The count is the difference of two rounded-down positions. Frame 8 covers 352 to 396 and
    // carries 44; frame 9 covers 396 to 441 and carries 45. The pattern starts at bus frame 0,
    // which is why this test does not use kFirstFrame.
    EXPECT_EQ(frames, frame % 10 == 9 ? 45u : 44u) << frame;
    fortyFives += frames == 45 ? 1 : 0;
  }
  EXPECT_EQ(fortyFives, 100u);
  streams->setBusSpeed(UsbSpeed::high);
  ULONG sixes = 0;
  for (UCHAR microframe = 0; microframe < 8; ++microframe) {
    const SIZE_T frames = in(kAudioIn, 0, microframe).size() / 2;
    EXPECT_TRUE(frames == 5 || frames == 6);
    sixes += frames == 6 ? 1 : 0;
  }
  // The first millisecond holds 44 frames at either speed. Eight microframes of at least 5 make
  // 40, so exactly four of them must carry 6.
  EXPECT_EQ(5 * 8 + sixes, 44u);
}

TEST_F(IsoStreamsTest, SamplesAreTheRampOfTheFramesThePacketCovers) {
  streams->setRate(48000);
  const DeviceClock clock = streams->clock();
  const Bytes packet = in(kAudioIn, 20, 3);
  ASSERT_EQ(packet.size(), 6u * 2 * 3);
  // Microframe 3 of frame 20 is slot 163. At 6 frames per slot, 978 frames come before it, so the
  // packet must start with that frame of the ramp.
  const ULONG64 first = clock.framesBefore(20 * 8 + 3);
  for (ULONG frame = 0; frame < 6; ++frame) {
    for (ULONG channel = 0; channel < 2; ++channel) {
      // Samples are interleaved, so frame 5, channel 1 starts at byte (5 * 2 + 1) * 3 = 33 and
      // ends the 36-byte packet.
      EXPECT_EQ(word24(packet, (frame * 2 + channel) * 3), ramp24(first + frame, channel));
    }
  }
  const std::vector<IsoPacketRecord> log = streams->packets(kAudioIn);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].frame, 20u);
  EXPECT_EQ(log[0].microframe, 3);
  EXPECT_EQ(log[0].frames, 6u);
  EXPECT_EQ(log[0].bytes, packet);
}

TEST_F(IsoStreamsTest, FramesThatDoNotFitTheRoomAreNotSent) {
  streams->setRate(192000);
  // The clock puts 24 frames, or 144 bytes, in this microframe. A room of 100 bytes holds 16 whole
  // frames, 96 bytes; the last 4 bytes stay unused because a frame is not split.
  EXPECT_EQ(in(kAudioIn, 5, 0, 100).size(), 16u * 6);
}

TEST_F(IsoStreamsTest, RateFollowsTheClockSourceUntilOneIsSet) {
  // 44100 is 0xAC44, sent as four bytes with the lowest first.
  const std::vector<BYTE> rate{0x44, 0xAC, 0, 0};
  constexpr UCHAR kClassOut = USB_MAKE_REQUEST_TYPE(BMREQUEST_HOST_TO_DEVICE, BMREQUEST_CLASS, BMREQUEST_TO_INTERFACE);
  // The high byte of wIndex names the clock entity and the low byte the interface, here 0.
  const auto clockIndex = static_cast<USHORT>(kClassCompliant2ClockId << 8);
  ASSERT_EQ(family.device->control(controlOut(kClassOut, 1, 0x0100, clockIndex, rate)).outcome, ControlOutcome::ack);
  EXPECT_EQ(streams->clock().rate(), 44100u);
  streams->setRate(96000);
  EXPECT_EQ(streams->clock().rate(), 96000u);
  // Without a rate of its own the stream goes back to what the clock source was last told, so the
  // override must not have overwritten that 44100.
  streams->setRate(std::nullopt);
  EXPECT_EQ(streams->clock().rate(), 44100u);
}

TEST_F(IsoStreamsTest, SampleOrdersAndSequenceSignal) {
  streams->setRate(48000);
  // One frame of two samples, repeated. All eight nibbles of each value differ, so a misplaced or
  // dropped byte shows up in the comparison.
  streams->setSignal(kAudioIn, IsoSignal::sequence({0x12345678, 0x9ABCDEF0}, 2));
  struct Case {
    IsoSampleFormat format;
    Bytes firstFrame;
  };
  // Samples are held as 32 bits with the most significant byte on top, and a narrower format keeps
  // the upper bytes: 0x12345678 becomes 0x1234 in 2 bytes and 0x123456 in 3. The last case has one
  // channel more than the sequence, and that channel must be silent.
  const Case cases[] = {
      {{2, 2, SampleOrder::littleEndian}, {0x34, 0x12, 0xBC, 0x9A}},
      {{2, 3, SampleOrder::littleEndian}, {0x56, 0x34, 0x12, 0xDE, 0xBC, 0x9A}},
      {{2, 3, SampleOrder::bigEndian}, {0x12, 0x34, 0x56, 0x9A, 0xBC, 0xDE}},
      {{2, 3, SampleOrder::highLowMiddle}, {0x12, 0x56, 0x34, 0x9A, 0xDE, 0xBC}},
      {{2, 4, SampleOrder::littleEndian}, {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A}},
      {{2, 4, SampleOrder::bigEndian}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {{3, 2, SampleOrder::littleEndian}, {0x34, 0x12, 0xBC, 0x9A, 0, 0}},
  };
  ULONG frame = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(frame);
    streams->setFormat(kAudioIn, item.format);
    // Each case reads another bus frame, yet the packet must start with the same two values,
    // because the sequence begins anew with every audio frame.
    const Bytes packet = in(kAudioIn, frame++);
    ASSERT_EQ(packet.size(), 6 * item.firstFrame.size());
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(item.firstFrame.size())),
              item.firstFrame);
  }
}

TEST_F(IsoStreamsTest, FeedbackSaysTheFramesOfItsMillisecondAndTheOneBefore) {
  for (const LONG ppm : kOffsets) {
    SCOPED_TRACE(ppm);
    streams->setRate(44100);
    streams->setClockPpm(ppm);
    // Taken after both setters, so that the expected counts come from the same rate and offset as
    // the packets.
    const DeviceClock clock = streams->clock();
    ULONG64 total = 0;
    for (ULONG frame = kFirstFrame; frame < kFirstFrame + 1000; ++frame) {
      const Bytes packet = in(kFeedback, frame);
      ASSERT_EQ(packet.size(), 3u);
      // The count covers all eight microframes of the bus frame, 44 or 45 at 44.1 kHz, although
      // the endpoint is read only in the first of them.
      EXPECT_EQ(packet[0], clock.framesIn(frame * 8, 8));
      EXPECT_EQ(packet[1], clock.framesIn((frame - 1) * 8, 8));
      EXPECT_EQ(packet[2], 0);
      total += packet[0];
    }
    // Neighbouring milliseconds share their boundary, so the sum must equal the clock's distance
    // between the two ends. A frame counted twice or left out between packets would break this.
    EXPECT_EQ(total, clock.framesBefore((kFirstFrame + 1000) * 8) - clock.framesBefore(kFirstFrame * 8));
  }
}

TEST_F(IsoStreamsTest, ClassRateFeedbackIsSixteenSixteenAtHighSpeedAndTenFourteenAtFull) {
  streams->setRate(48000);
  streams->setClockPpm(100);
  streams->setFeedbackForm(FeedbackForm::classRate);
  // Frames per microframe with 16 fraction bits: 48004.8 / 8000 = 6.0006, which times 65536 is
  // 0x60027. The packet carries it as four bytes, 27 00 06 00.
  const ULONG64 high = streams->clock().fixedRate(8000, 16);
  EXPECT_EQ(in(kFeedback, 7), (Bytes{static_cast<BYTE>(high), static_cast<BYTE>(high >> 8),
                                     static_cast<BYTE>(high >> 16), static_cast<BYTE>(high >> 24)}));
  streams->setBusSpeed(UsbSpeed::full);
  // At full speed the value is frames per millisecond, 48.0048, with 14 fraction bits, and it goes
  // out in three bytes instead of four.
  const ULONG64 full = streams->clock().fixedRate(1000, 14);
  EXPECT_EQ(in(kFeedback, 8),
            (Bytes{static_cast<BYTE>(full), static_cast<BYTE>(full >> 8), static_cast<BYTE>(full >> 16)}));
}

TEST_F(IsoStreamsTest, OutputPacketsAreLoggedWithTheirBytesAndFrames) {
  // Six frames of 6 bytes, which the log must work out from the packet's size and the endpoint's
  // format.
  const Bytes data(6 * 6, 0x5A);
  EXPECT_EQ(out(kAudioOut, 40, 2, data).bytes, data.size());
  const std::vector<IsoPacketRecord> log = streams->packets(kAudioOut);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].frame, 40u);
  EXPECT_EQ(log[0].microframe, 2);
  EXPECT_EQ(log[0].frames, 6u);
  EXPECT_EQ(log[0].bytes, data);
  EXPECT_EQ(streams->totals(kAudioOut).bytes, data.size());
  const std::vector<ULONG> samples = streams->receivedSamples(kAudioOut);
  ASSERT_EQ(samples.size(), 6u * 2);
  // The last of 12 samples. Its three bytes land in the upper part of the 32-bit value and the
  // lowest byte is zero.
  EXPECT_EQ(samples[11], 0x5A5A5A00u);
  // Clears the totals along with the packets.
  streams->clearLogs();
  EXPECT_TRUE(streams->packets(kAudioOut).empty());
  EXPECT_EQ(streams->totals(kAudioOut).packets, 0u);
}

TEST_F(IsoStreamsTest, LogKeepsTheLatestPacketsButCountsThemAll) {
  streams->setLogCapacity(3);
  for (ULONG frame = 0; frame < 5; ++frame) {
    in(kAudioIn, frame);
  }
  const std::vector<IsoPacketRecord> log = streams->packets(kAudioIn);
  ASSERT_EQ(log.size(), 3u);
  // Frames 0 and 1 were dropped to make room for 3 and 4, so the oldest record kept is frame 2.
  // The totals are held apart from the log and still count five.
  EXPECT_EQ(log.front().frame, 2u);
  EXPECT_EQ(streams->totals(kAudioIn).packets, 5u);
}

TEST_F(IsoStreamsTest, LoopbackReturnsWhatWasSentAfterTheDelay) {
  constexpr ULONG kDelay = 3;
  streams->setRate(48000);
  streams->setLoopback(kDelay);
  streams->setFormat(kAudioOut, {2, 2, SampleOrder::littleEndian});
  // Seven frames, where the clock would give six in a 48 kHz microframe. A returned packet of 28
  // bytes therefore shows that its count came from the OUT packet.
  Bytes sent(7 * 4);
  for (SIZE_T at = 0; at < sent.size(); ++at) {
    // Bytes run from 1 to 28 and are never zero, so none can be mistaken for silence.
    sent[at] = static_cast<BYTE>(at + 1);
  }
  out(kAudioOut, 100, 5, sent);
  // Same format: the very bytes, with the OUT packet's count.
  streams->setFormat(kAudioIn, {2, 2, SampleOrder::littleEndian});
  EXPECT_EQ(in(kAudioIn, 100 + kDelay, 5), sent);
  // Before the delay, or where nothing was sent: the clock's count of silence.
  EXPECT_EQ(in(kAudioIn, 100 + kDelay - 1, 5), Bytes(6 * 4, 0));
  EXPECT_EQ(in(kAudioIn, 100 + kDelay, 4), Bytes(6 * 4, 0));
  // Another IN format: each sample converted, missing channels silent.
  streams->setFormat(kAudioIn, {3, 3, SampleOrder::bigEndian});
  // The same slot is read a second time, so reading must not use up the sent packet. Its first
  // sample, bytes 01 02, is 0x0201 and becomes 02 01 00 in big-endian 3-byte form; the second
  // becomes 04 03 00, and the third channel is zeros.
  const Bytes converted = in(kAudioIn, 100 + kDelay, 5);
  ASSERT_EQ(converted.size(), 7u * 9);
  EXPECT_EQ(Bytes(converted.begin(), converted.begin() + 9), (Bytes{2, 1, 0, 4, 3, 0, 0, 0, 0}));
}

// With converters on the loopback path the returned stream is the sent one, whatever its packets' sizes, later by
// exactly their frames of silence; a rate of another delay restarts them as silence.
TEST_F(IsoStreamsTest, ConvertersDelayTheLoopbackByTheirFramesAtTheRate) {
  constexpr ULONG kBusFrames = 2;
  struct Case {
    ULONG rate;
    ULONG delay;
  };
  // The delays, in audio frames, cover less than one microframe's packet, no delay, and 167
  // frames, nearly 14 packets of 12. None is a whole number of packets, apart from zero.
  static constexpr Case kCases[] = {{44100, 5}, {48000, 0}, {96000, 167}};
  streams->setFormat(kAudioOut, {1, 2, SampleOrder::littleEndian});
  streams->setFormat(kAudioIn, {1, 2, SampleOrder::littleEndian});
  streams->setLoopback(kBusFrames);
  // The delay is looked up by rate, so the setRate() calls in the loop below are enough to change
  // it. A rate outside the table gets 0.
  streams->setConverterDelay([](ULONG rate) {
    ULONG delay = 0;
    for (const Case& test : kCases) {
      delay = test.rate == rate ? test.delay : delay;
    }
    return delay;
  });
  // Runs on through all cases, so bus time only moves forward and the first slot read in a case
  // follows the last one read in the case before.
  ULONG frame = 100;
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::Message() << "rate " << test.rate);
    streams->setRate(test.rate);
    const DeviceClock clock = streams->clock();
    // Starts with the silence the restarted converters hold, 5 frames or 10 bytes in the first
    // case.
    Bytes expected(SIZE_T{test.delay} * 2, 0);
    Bytes sent;
    Bytes returned;
    BYTE next = 1;
    for (const ULONG end = frame + 20; frame < end; ++frame) {
      for (UCHAR microframe = 0; microframe < 8; ++microframe) {
        const ULONG count = clock.framesIn(ULONG64{frame} * 8 + microframe, 1);
        Bytes packet(SIZE_T{count} * 2);
        for (BYTE& byte : packet) {
          // Setting the lowest bit keeps every byte odd, so audio never looks like silence even
          // after next wraps from 255 to 0.
          byte = next++ | 1;
        }
        ASSERT_EQ(out(kAudioOut, frame, microframe, packet).outcome, EndpointOutcome::done);
        sent.insert(sent.end(), packet.begin(), packet.end());
        // Read two bus frames ahead of the OUT packet, in the slot its data comes back in. At 44.1
        // kHz the counts alternate between 5 and 6, so the 5 frames of delay shift data across
        // packet borders while each packet keeps the sent one's size.
        const Bytes back = in(kAudioIn, frame + kBusFrames, microframe);
        ASSERT_EQ(back.size(), packet.size()) << "the sent packet's count";
        returned.insert(returned.end(), back.begin(), back.end());
      }
    }
    expected.insert(expected.end(), sent.begin(), sent.end());
    // The last frames sent are still inside the converters, so the expected stream is cut to the
    // length that came back.
    expected.resize(returned.size());
    EXPECT_EQ(returned, expected);
  }
}

// Slots that pass without a packet are counted on their endpoint, with the frames the clock put in them; the
// converters run on meanwhile, so the frames of IN slots no request covered are lost and the rest of the stream
// keeps its time.
TEST_F(IsoStreamsTest, SlotsWithoutAPacketAreCountedAndTheirFramesLost) {
  constexpr ULONG kBusFrames = 2;
  constexpr SIZE_T kConverterBytes = 10 * 2;
  constexpr SIZE_T kPacketBytes = 6 * 2;   // 48 kHz, 1 channel of 2 bytes, per microframe
  // The OUT gap in frame 105 comes back in frame 107, well before this one, so the two losses do
  // not overlap.
  constexpr ULONG kSkippedInFrame = 110;   // no IN packet in its 8 microframes
  constexpr ULONG kSkippedOutFrame = 105;  // no OUT packet in microframes 3 and 4
  streams->setRate(48000);
  streams->setFormat(kAudioOut, {1, 2, SampleOrder::littleEndian});
  streams->setFormat(kAudioIn, {1, 2, SampleOrder::littleEndian});
  streams->setLoopback(kBusFrames);
  streams->setConverterDelay([](ULONG) { return 10u; });
  std::map<ULONG64, Bytes> sent;   // by slot
  Bytes line(kConverterBytes, 0);  // the frames in the converters
  Bytes expected;
  Bytes returned;
  BYTE next = 1;
  for (ULONG frame = 100; frame < 120; ++frame) {
    for (UCHAR microframe = 0; microframe < 8; ++microframe) {
      const ULONG64 slot = ULONG64{frame} * 8 + microframe;
      if (frame != kSkippedOutFrame || (microframe != 3 && microframe != 4)) {
        Bytes packet(kPacketBytes);
        for (BYTE& byte : packet) {
          byte = next++ | 1;
        }
        ASSERT_EQ(out(kAudioOut, frame, microframe, packet).outcome, EndpointOutcome::done);
        sent[slot] = packet;
      }
      // Whether or not a packet takes them, the frames that arrive kBusFrames after their OUT slot (silence where
      // none was sent) push the oldest out of the converters.
      const auto echo = sent.find(slot - kBusFrames * 8);
      // Silence of one packet's length stands in for the two skipped OUT slots and for the first
      // 16 slots, whose partners lie before the test began.
      const Bytes arriving = echo != sent.end() ? echo->second : Bytes(kPacketBytes, 0);
      line.insert(line.end(), arriving.begin(), arriving.end());
      // The line holds 20 bytes between slots. Each slot adds 12 at the end and takes 12 from the
      // front, so its length, the converter delay, stays the same.
      const Bytes leaving(line.begin(), line.begin() + kPacketBytes);
      line.erase(line.begin(), line.begin() + kPacketBytes);
      // The line has already moved on at this point, so the bytes leaving in the skipped frame
      // belong to neither stream, and what follows stays at its proper time.
      if (frame != kSkippedInFrame) {
        expected.insert(expected.end(), leaving.begin(), leaving.end());
        const Bytes back = in(kAudioIn, frame, microframe);
        returned.insert(returned.end(), back.begin(), back.end());
      }
    }
  }
  EXPECT_EQ(returned, expected);
  // From here on the names in and out hide the fixture's methods, so no packet can be exchanged
  // below.
  const IsoTotals in = streams->totals(kAudioIn);
  // Eight neighbouring slots form a single run, and at 6 frames each they cost 48. The two OUT
  // slots make one run of 12 frames.
  EXPECT_EQ(in.missedPackets, 8u);
  EXPECT_EQ(in.missedRuns, 1u);
  EXPECT_EQ(in.missedFrames, 48u);
  const IsoTotals out = streams->totals(kAudioOut);
  EXPECT_EQ(out.missedPackets, 2u);
  EXPECT_EQ(out.missedRuns, 1u);
  EXPECT_EQ(out.missedFrames, 12u);
}

class MixedSettingStreamsTest : public IsoStreamsFixture {};

// Zelm 2.0 alternate 3 turns the input endpoint into an interrupt one.
TEST_F(MixedSettingStreamsTest, AnEndpointOutsideAnIsochronousSettingAnswersAsWithoutHooks) {
  build(FamilyKey::zelm20, 1, {{2, 3}});
  EXPECT_TRUE(in(0x82, 1).empty());
  // in() returns nothing both for a refused packet and for an empty one; the outcome shows that
  // this was a completed transfer without bytes.
  EXPECT_EQ(lastOutcome, EndpointOutcome::done);
  EXPECT_TRUE(streams->packets(0x82).empty());
  // Alternate 1 of interface 2. The stream must start answering on this change alone, without
  // being attached again.
  ASSERT_EQ(family.device->control(controlOut(BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, 1, 2)).outcome,
            ControlOutcome::ack);
  EXPECT_FALSE(in(0x82, 2).empty());
}

class HeaderedStreamsTest : public IsoStreamsFixture {
 protected:
  // Spanholt first generation: configuration 2, input 0x81 on interface 0, output 0x01 on interface 1.
  void SetUp() override { build(FamilyKey::spanholt1, 2, {{0, 3}, {1, 3}}); }
};

TEST_F(HeaderedStreamsTest, InputPacketsCarryTheirCountInByteZero) {
  streams->setRate(44100);
  const DeviceClock clock = streams->clock();
  for (ULONG frame = 0; frame < 10; ++frame) {
    const Bytes packet = in(0x81, frame);
    const ULONG frames = clock.framesIn(frame * 8, 8);
    // The header takes 6 bytes and each frame another 6, so 44 frames make 270 bytes. Each packet
    // covers a whole millisecond, hence the eight slots asked of the clock.
    ASSERT_EQ(packet.size(), kHeaderedInBytes + frames * 6);
    EXPECT_EQ(packet[0], frames);
    EXPECT_EQ(Bytes(packet.begin() + 1, packet.begin() + 6), Bytes(5, 0));
    EXPECT_EQ(word24(packet, 6), ramp24(clock.framesBefore(frame * 8), 0));
  }
}

TEST_F(HeaderedStreamsTest, OutputPacketsAreReadBackThroughTheirHeader) {
  // The samples take 44 * 8 = 352 of the packet's 456 bytes, which leaves 104 for the header.
  Bytes packet(kHeaderedOutBytes + 44 * 8, 0);
  packet[0] = 44;
  packet[1] = 0xFF;
  packet[2] = 0x01;
  packet[5] = 0x2C;
  packet[6] = 0x77;
  streams->setFormat(0x01, {2, 4, SampleOrder::littleEndian});
  out(0x01, 9, 0, packet);
  const std::vector<IsoPacketRecord> log = streams->packets(0x01);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].bytes.size(), 456u);
  EXPECT_EQ(log[0].frames, 44u);
  const std::optional<HeaderedOut> header = readHeaderedOut(log[0].bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->frames, 44);
  EXPECT_EQ(header->firstNonZero, 0xFF);
  // Bytes 2 to 5 with the highest first: 01 00 00 2C.
  EXPECT_EQ(header->counter, 0x0100002Cu);
  EXPECT_EQ(header->privateData.size(), kHeaderedPrivateBytes);
  EXPECT_EQ(header->privateData[0], 0x77);
  EXPECT_EQ(header->samples.size(), 44u * 8);
  // Only the zeros after the header may be decoded; the non-zero header bytes must not turn up as
  // samples.
  EXPECT_EQ(streams->receivedSamples(0x01), std::vector<ULONG>(44 * 2, 0));
  // One byte less than a full header gives no result instead of a partly filled one.
  EXPECT_FALSE(readHeaderedOut(Bytes(kHeaderedOutBytes - 1)));
}

class KeepAliveStreamsTest : public IsoStreamsFixture {
 protected:
  // The bulk platform: bulk OUT 0x02 and keep-alive OUT 0x03 on interface 0, alternate 1.
  void SetUp() override { build(FamilyKey::bulkPlatform, 1, {{0, 1}}); }
};

TEST_F(KeepAliveStreamsTest, KeepAlivePacketsAreLoggedWithTheirLengthsAndBytes) {
  for (UCHAR microframe = 0; microframe < 8; ++microframe) {
    // Each packet is filled with its microframe number, and number 5 is one byte shorter, so a
    // record in the wrong place shows in both length and content. The total is 7 * 4 + 3 = 31
    // bytes.
    EXPECT_EQ(out(0x03, 30, microframe, Bytes(microframe == 5 ? 3 : 4, microframe)).bytes, microframe == 5 ? 3u : 4u);
  }
  const std::vector<IsoPacketRecord> log = streams->packets(0x03);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[5].bytes, Bytes(3, 5));
  EXPECT_EQ(log[6].bytes, Bytes(4, 6));
  EXPECT_EQ(log[6].frames, 0u);
  EXPECT_EQ(streams->totals(0x03).bytes, 31u);
}

}  // namespace
