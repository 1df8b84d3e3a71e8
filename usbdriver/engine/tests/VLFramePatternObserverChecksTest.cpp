// Received input and feedback packets against the frame pattern: what passes, what is cut or repaired with
// silence (never beyond the packet's slot or the buffer), the counts written back, and when the pattern locks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FakeKernelDevice.h"
#include "IsocTestSupport.h"
#include "engine/FramePatternDevices.h"
#include "engine/VLDevice.h"
#include "engine/VLFramePatternObserver.h"
#include "machine/LogSink.h"
#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"
#include "testing/VirtualTime.h"

namespace {

// Gets the usual period, 120 entries at full speed and 320 at high speed; kShortPeriod devices
// differ.
constexpr DeviceIdentity kPlainDevice{0x1234, 0x5678, 0x0100};
// Differs from 0, so silence written by a repair can be told from bytes left alone.
constexpr UCHAR kStale = 0xAA;
constexpr ULONG kFrameSize = 4;  // two channels of two bytes

bool logHas(const char* text) {
  return machine::LogSink::instance().text().find(text) != std::string::npos;
}

// One packet at offset 0 of a buffer filled with kStale, with bytes beyond mBufferBytes to catch overruns.
struct OnePacket {
  std::vector<UCHAR> bytes;
  IsocPacketList list;

  // The list points into this object's own bytes, so a copied OnePacket would still refer to the
  // original's buffer. The 64 extra bytes are not reported in mBufferBytes.
  OnePacket(ULONG slotBytes, ULONG bufferBytes, ULONG length) : bytes(bufferBytes + 64, kStale) {
    list.mpBuffer = bytes.data();
    list.mBufferBytes = bufferBytes;
    list.mSlotBytes = slotBytes;
    list.mCount = 1;
    list.mPackets[0] = {0, length};
  }
  ULONG length() const { return list.mPackets[0].mLength; }
  // Bytes from begin to end are 0 and every other byte is still kStale.
  bool zeroedExactly(ULONG begin, ULONG end) const {
    // Runs over the 64 bytes behind the buffer as well, so a write past mBufferBytes is found.
    for (ULONG i = 0; i < bytes.size(); ++i) {
      const UCHAR expected = i >= begin && i < end ? 0 : kStale;
      if (bytes[i] != expected) {
        return false;
      }
    }
    return true;
  }
};

// Shared by both packet layouts. For headered packets the expected length covers the samples
// alone, while the zero range counts from the start of the buffer and so includes the 6 header
// bytes.
struct PacketCase {
  const char* name;
  ULONG slotBytes;
  ULONG bufferBytes;
  ULONG receivedLength;  // plain packets: bytes; headered: byte 0 (the length is then that count of frames + 6)
  ULONG length;          // after the check
  ULONG liveEntry;       // written back at position 0
  ULONG errors;
  ULONG zeroBegin;  // the repair's silence; begin == end for none
  ULONG zeroEnd;
};

// The test name of a case: its description with every other character than a letter or digit as '_'.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != 0; ++p) {
    // GoogleTest accepts letters, digits and underscores in a test name: "47 frames pass" becomes
    // 47_frames_pass. The cast matters because isalnum is undefined for negative char values.
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

std::ostream& operator<<(std::ostream& out, const PacketCase& c) {
  return out << c.name;
}

class PlainPacketChecks : public testing::TestWithParam<PacketCase> {};

// 48000 Hz at full speed: bounds 46 to 50, nominal 48.
TEST_P(PlainPacketChecks, PassCutOrRepair) {
  const PacketCase& c = GetParam();
  // Without an owning device the observer has nobody to tell of a lock, which these tests do not
  // need.
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  OnePacket packet(c.slotBytes, c.bufferBytes, c.receivedLength);
  // The count starts at 3 to show that errors are added to what was passed in and that a good
  // packet returns it unchanged. One packet cannot complete a period, so no lock resets it.
  EXPECT_EQ(observer.isocReadCompleteRegular(packet.list, 3), 3 + c.errors);
  EXPECT_EQ(packet.length(), c.length);
  EXPECT_EQ(packet.list.mTotalLength, c.length);
  EXPECT_EQ(observer.liveEntry(0), c.liveEntry);
  EXPECT_TRUE(packet.zeroedExactly(c.zeroBegin, c.zeroEnd));
}

// 190 bytes are 47 whole frames and 2 spare bytes, cut to 188 without an error. 160 bytes are 40
// frames, below 46, so bytes 160 to 192 are silenced. With a buffer of 102 bytes the repair ends
// at 100, the last whole frame. The live entry keeps the count decided on, 48 or 47, even where
// the slot or buffer leaves room for fewer frames.
INSTANTIATE_TEST_SUITE_P(
    At48kHz, PlainPacketChecks,
    testing::Values(PacketCase{"47 frames pass", 400, 400, 188, 188, 47, 0, 0, 0},
                    PacketCase{"50 frames pass", 400, 400, 200, 200, 50, 0, 0, 0},
                    PacketCase{"half a frame is cut", 400, 400, 190, 188, 47, 0, 0, 0},
                    PacketCase{"40 frames gain 8 silent ones", 400, 400, 160, 192, 48, 1, 160, 192},
                    PacketCase{"51 frames are cut to 48", 400, 400, 204, 192, 48, 1, 0, 0},
                    PacketCase{"an empty packet becomes silence", 400, 400, 0, 192, 48, 1, 0, 192},
                    PacketCase{"the repair stops at the slot", 100, 400, 40, 100, 48, 1, 40, 100},
                    PacketCase{"the repair stops at the buffer end", 400, 102, 40, 100, 48, 1, 40, 100},
                    PacketCase{"a good count beyond the slot is cut to it", 150, 400, 188, 148, 47, 0, 0, 0}),
    caseName<PacketCase>);

class HeaderedPacketChecks : public testing::TestWithParam<PacketCase> {};

TEST_P(HeaderedPacketChecks, CountFromByteZeroAndSamplesFromByteSix) {
  const PacketCase& c = GetParam();
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  // An empty packet has no header either, so its length is 0 and not 6.
  const ULONG received = c.receivedLength == 0 ? 0 : 6 + c.receivedLength * kFrameSize;
  OnePacket packet(c.slotBytes, c.bufferBytes, received);
  packet.bytes[0] = static_cast<UCHAR>(c.receivedLength);
  ULONG errors = 3;
  // This check counts errors through its reference parameter, where the regular one returns the
  // new count.
  observer.isocReadCompleteVostrel1(packet.list, errors);
  EXPECT_EQ(errors, 3 + c.errors);
  EXPECT_EQ(packet.length(), c.length);
  EXPECT_EQ(observer.liveEntry(0), c.liveEntry);
  // Byte 0 held the frame count, so it is put back to kStale before the buffer is compared.
  packet.bytes[0] = kStale;
  EXPECT_TRUE(packet.zeroedExactly(c.zeroBegin, c.zeroEnd));
}

// 40 frames end at 6 + 160 = 166, and the silence runs to 6 + 192 = 198. A slot or buffer of 106
// bytes leaves 100 for samples. In the slot of 150 bytes 144 remain, so 47 good frames are cut to
// 36 while the live entry stays 47.
INSTANTIATE_TEST_SUITE_P(
    At48kHz, HeaderedPacketChecks,
    testing::Values(PacketCase{"48 frames pass", 400, 400, 48, 192, 48, 0, 0, 0},
                    PacketCase{"46 frames pass", 400, 400, 46, 184, 46, 0, 0, 0},
                    PacketCase{"40 frames gain 8 silent ones", 400, 400, 40, 192, 48, 1, 166, 198},
                    PacketCase{"60 frames are cut to 48", 400, 400, 60, 192, 48, 1, 0, 0},
                    PacketCase{"no bytes count no frames", 400, 400, 0, 192, 48, 1, 6, 198},
                    PacketCase{"the repair stops at the slot", 106, 400, 10, 100, 48, 1, 46, 106},
                    PacketCase{"the repair stops at the buffer end", 400, 106, 10, 100, 48, 1, 46, 106},
                    PacketCase{"a good count beyond the slot is cut to it", 150, 400, 47, 144, 47, 0, 0, 0}),
    caseName<PacketCase>);

TEST(FramePatternInput, AHeaderedPacketWithoutBytesIgnoresAStaleCount) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  OnePacket packet(400, 400, 0);
  // 48 would pass as a good count, so the length of 0 has to be looked at before byte 0. The
  // packet then counts as one error and becomes 48 frames of silence.
  packet.bytes[0] = 48;
  ULONG errors = 0;
  observer.isocReadCompleteVostrel1(packet.list, errors);
  EXPECT_EQ(errors, 1u);
  EXPECT_EQ(packet.length(), 192u);
  packet.bytes[0] = kStale;
  EXPECT_TRUE(packet.zeroedExactly(6, 198));
}

// A list of packets of the given frame counts, each in its own slot of 256 bytes.
struct PacketRun {
  std::vector<UCHAR> bytes;
  IsocPacketList list;

  // A slot of 256 bytes holds 64 frames of kFrameSize, more than any count used here. The number
  // of packets must not exceed kMaxPackets, because mPackets is filled by index, and the list
  // points into this object's bytes.
  explicit PacketRun(const std::vector<ULONG>& frames) : bytes(frames.size() * 256, 0) {
    list.mpBuffer = bytes.data();
    list.mBufferBytes = static_cast<ULONG>(bytes.size());
    list.mSlotBytes = 256;
    list.mCount = static_cast<ULONG>(frames.size());
    for (ULONG i = 0; i < list.mCount; ++i) {
      list.mPackets[i] = {i * 256, frames[i] * kFrameSize};
    }
  }
};

// Sends the packets in lists of ten and a shorter last one, 119 being eleven lists and one of
// nine. Each list gets the error count the previous one returned, and the final count is the
// result.
ULONG receive(VLFramePatternObserver& observer, ULONG packets, ULONG frames, ULONG errors) {
  for (ULONG sent = 0; sent < packets; sent += 10) {
    PacketRun run(std::vector<ULONG>(packets - sent < 10 ? packets - sent : 10, frames));
    errors = observer.isocReadCompleteRegular(run.list, errors);
  }
  return errors;
}

TEST(FramePatternInput, ACleanStreamLocksAfterOnePeriodAndClearsTheErrors) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  EXPECT_EQ(receive(observer, 119, 48, 5), 5u);
  EXPECT_FALSE(observer.isLocked());
  // The 120th packet completes the period: the five errors are dropped and the position wraps to
  // 0.
  EXPECT_EQ(receive(observer, 1, 48, 5), 0u);
  EXPECT_TRUE(observer.isLocked());
  EXPECT_EQ(observer.inputPosition(), 0u);
}

// The bad packet is the first of the period that locks again.
TEST(FramePatternInput, ABadPacketUnlocksUntilAFullPeriodFromIt) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  // Locks at packet 120 and goes on to position 10, so the period that follows the bad packet does
  // not start at entry 0.
  receive(observer, 130, 48, 0);
  ASSERT_TRUE(observer.isLocked());
  EXPECT_EQ(receive(observer, 1, 30, 0), 1u);
  EXPECT_FALSE(observer.isLocked());
  // With the bad packet these are 119, one short of a period. The next one makes 120, locks again
  // and clears the error.
  EXPECT_EQ(receive(observer, 118, 48, 1), 1u);
  EXPECT_FALSE(observer.isLocked());
  EXPECT_EQ(receive(observer, 1, 48, 1), 0u);
  EXPECT_TRUE(observer.isLocked());
}

TEST(FramePatternInput, ReceivedCountsSizeTheOutputOnePeriodLater) {
  VLFramePatternObserver observer(nullptr);
  observer.init(44100, 2, 2, 2, 2, 0, kPlainDevice);
  PacketRun run({45, 43, 46});
  observer.isocReadCompleteRegular(run.list, 0);
  EXPECT_EQ(observer.nextOutFrames(), 45u);
  EXPECT_EQ(observer.nextOutFrames(), 43u);
  EXPECT_EQ(observer.nextOutFrames(), 46u);
  // Three packets overwrote three entries. The fourth still comes from the pattern built by init,
  // 44 frames for 44100 Hz.
  EXPECT_EQ(observer.nextOutFrames(), 44u);
}

TEST(FramePatternInput, ALongListIsReadUpToItsCapacity) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  PacketRun run(std::vector<ULONG>(IsocPacketList::kMaxPackets, 48));
  // A count beyond the array must be capped, or the check would read past mPackets.
  run.list.mCount = 1000;
  observer.isocReadCompleteRegular(run.list, 0);
  EXPECT_EQ(observer.inputPosition(), IsocPacketList::kMaxPackets);
}

TEST(FramePatternInput, TheRepairIsLogged) {
  machine::LogSink::instance().clear();
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  // 162 bytes cause both messages: they are 40 frames and 2 bytes over, hence not aligned, and 40
  // is below 46, hence the repair to 48 frames or 192 bytes.
  OnePacket packet(400, 400, 162);
  observer.isocReadCompleteRegular(packet.list, 0);
  EXPECT_TRUE(logHas("FPO frame not aligned - received 162 bytes\n"));
  EXPECT_TRUE(logHas("VLFramePatternObserver::isocReadCompleteRegular repair len:162 expected frames:48 new:192\n"));
}

FeedbackRecord feedback(std::initializer_list<ULONG> values) {
  FeedbackRecord record;
  for (ULONG value : values) {
    // Nothing limits the index, so a caller passes at most kMaxValues values.
    record.mValues[record.mCount++] = value;
  }
  return record;
}

// Full speed, 48000 Hz: one entry per value, bounds 46 to 50.
TEST(FramePatternFeedback, OutOfRangeValuesBecomeNominalAlsoInTheRecord) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  // The low byte is the frame count: 0x2F is 47 and 0x32 is 50, both accepted. 0x33, 0xF0 and 0
  // are out of range and become 0x30, which is 48; the upper byte of 0x1233 survives as 0x1230.
  FeedbackRecord record = feedback({0x2F, 0x1233, 0xF0, 0x32, 0});
  EXPECT_FALSE(observer.checkFeedback(record));
  const ULONG written[] = {0x2F, 0x1230, 0x30, 0x32, 0x30};
  const ULONG live[] = {47, 48, 48, 50, 48};
  for (ULONG i = 0; i < 5; ++i) {
    EXPECT_EQ(record.mValues[i], written[i]) << i;
    EXPECT_EQ(observer.liveEntry(i), live[i]) << i;
  }
}

TEST(FramePatternFeedback, LocksWhenAPeriodPassesWithoutABadValue) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  ULONG lockedAt = 0;
  for (ULONG record = 1; record <= 30 && lockedAt == 0; ++record) {
    FeedbackRecord values = feedback({48, 48, 48, 48, 48});
    if (observer.checkFeedback(values)) {
      lockedAt = record;
    }
  }
  // Five values a record, so 24 records fill the 120 entries.
  EXPECT_EQ(lockedAt, 24u);
  FeedbackRecord bad = feedback({48, 48, 0x80, 48, 48});
  EXPECT_FALSE(observer.checkFeedback(bad));
  EXPECT_FALSE(observer.isLocked());
}

// High speed, 48000 Hz: 8 entries per value, variants for 46 to 50 frames a millisecond.
TEST(FramePatternFeedback4, EachValueSetsAVariantBlock) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  EXPECT_FALSE(observer.checkFeedback4(feedback({46, 50})));
  // The frames above or below 48 go to the first and fifth entry of a block: 46 is 5+6+6+6+5+6+6+6
  // and 50 is 7+6+6+6+7+6+6+6.
  const ULONG expected[16] = {5, 6, 6, 6, 5, 6, 6, 6, 7, 6, 6, 6, 7, 6, 6, 6};
  for (ULONG i = 0; i < 16; ++i) {
    EXPECT_EQ(observer.liveEntry(i), expected[i]) << i;
  }
  EXPECT_EQ(observer.inputPosition(), 16u);
}

TEST(FramePatternFeedback4, ABadValueIsRepairedFromTheNextValuesSecondByte) {
  machine::LogSink::instance().clear();
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  // 51 is out of range, so its block waits for the next value. That one's second byte is 47, which
  // gives 5 and seven times 6, while its low byte 48 fills the second block.
  observer.checkFeedback4(feedback({51, (47 << 8) | 48}));
  const ULONG expected[16] = {5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
  for (ULONG i = 0; i < 16; ++i) {
    EXPECT_EQ(observer.liveEntry(i), expected[i]) << i;
  }
  EXPECT_TRUE(logHas("mFeedbackInPosToFix:0 with:47\n"));

  // Here the second byte is 60, itself out of range, so the block at position 16 stays at the
  // nominal six frames per entry.
  observer.checkFeedback4(feedback({40, (60 << 8) | 48, (47 << 8) | 48}));
  for (ULONG i = 16; i < 24; ++i) {
    EXPECT_EQ(observer.liveEntry(i), 6u) << "nominal " << i;
  }
  EXPECT_TRUE(logHas("mFeedbackInPosToFix:16 - not possible with:60 lBase:14 uBaseExpectedLength:48\n"));
}

TEST(FramePatternFeedback4, LocksAfterOnePeriodAndReportsTheLostSync) {
  machine::LogSink::instance().clear();
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  ULONG values = 0;
  bool locked = false;
  while (!locked && values < 100) {
    locked = observer.checkFeedback4(feedback({48}));
    ++values;
  }
  // Each value fills 8 of the 320 entries, so 40 values make a period.
  EXPECT_EQ(values, 320u / 8u);
  EXPECT_TRUE(logHas("FEEDBACK FramePattern Locked\n"));
  EXPECT_FALSE(observer.checkFeedback4(feedback({48, 0x81, 48})));
  EXPECT_FALSE(observer.isLocked());
  EXPECT_TRUE(logHas("FEEDBACK FramePattern Lost Sync\n"));
}

// A block that starts off the 8-entry grid (after one-entry checks) wraps at the period's end.
TEST(FramePatternFeedback4, ABlockOffTheGridWrapsAtTheLength) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  FeedbackRecord single;
  single.mCount = FeedbackRecord::kMaxValues;
  for (ULONG& value : single.mValues) {
    value = 6;
  }
  // Seven full records and three single values advance the position to 283, which is 3 past a
  // multiple of 8. At high speed 6 is the nominal count of one entry, so none of them is repaired.
  for (ULONG i = 0; i < 7; ++i) {
    observer.checkFeedback(single);
  }
  FeedbackRecord one = feedback({6});
  observer.checkFeedback(one);
  observer.checkFeedback(one);
  observer.checkFeedback(one);
  ASSERT_EQ(observer.inputPosition(), 283u);
  for (ULONG i = 0; i < 4; ++i) {
    // Four blocks of eight lead from 283 to 315, so the next block covers entries 315 to 319 and
    // then 0 to 2.
    observer.checkFeedback4(feedback({50}));
  }
  EXPECT_EQ(observer.inputPosition(), (283u + 32u) % 320u);
  observer.checkFeedback4(feedback({50}));
  EXPECT_EQ(observer.inputPosition(), 3u);
  const ULONG wrapped[] = {7, 6, 6, 6, 7, 6, 6, 6};
  for (ULONG j = 0; j < 8; ++j) {
    EXPECT_EQ(observer.liveEntry((315 + j) % 320), wrapped[j]) << j;
  }
}

// High speed, 48000 Hz, an IN endpoint served every 8 (or 2, 4) microframes: a packet carries the frames of all
// its microframes, is checked against their sum and spread over their entries; a bad one is repaired to the sum.
TEST(FramePatternInputSpan, APacketOfALongerIntervalCoversItsMicroframes) {
  struct Case {
    ULONG span;
    ULONG frames;  // received
    ULONG length;  // after the check, bytes
    ULONG errors;
  };
  // The nominal count is 6 times the span. 6 frames would suit one microframe but not eight, so
  // they are repaired to 48; 30 against 24 and 17 against 12 are cut back to nominal.
  const Case cases[] = {{8, 48, 48 * kFrameSize, 0},    {8, 49, 49 * kFrameSize, 0}, {8, 6, 48 * kFrameSize, 1},
                        {4, 24, 24 * kFrameSize, 0},    {4, 30, 24 * kFrameSize, 1}, {2, 12, 12 * kFrameSize, 0},
                        {2, 12 + 5, 12 * kFrameSize, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.span << " microframes, " << c.frames << " frames");
    VLFramePatternObserver observer(nullptr);
    observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
    // Follows init, which fixes the speed that decides whether a longer span is allowed.
    observer.setInputSpan(c.span);
    PacketRun run({c.frames});
    EXPECT_EQ(observer.isocReadCompleteRegular(run.list, 0), c.errors);
    EXPECT_EQ(run.list.mPackets[0].mLength, c.length);
    EXPECT_EQ(observer.inputPosition(), c.span);
    ULONG live = 0;
    for (ULONG j = 0; j < c.span; ++j) {
      live += observer.liveEntry(j);
      // The entries must add up to the packet's frames, and none may exceed 7, so the count is
      // spread and not put into one entry.
      EXPECT_LE(observer.liveEntry(j), 7u) << j;
    }
    EXPECT_EQ(live, c.length / kFrameSize);
  }
  // A clean stream locks after one period of 320 microframes: 40 packets of 8.
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  observer.setInputSpan(8);
  // 39 packets of 8 microframes reach 312 of the 320 entries, so the lock needs one more.
  for (ULONG packet = 0; packet < 39; ++packet) {
    PacketRun run({48});
    observer.isocReadCompleteRegular(run.list, 0);
  }
  EXPECT_FALSE(observer.isLocked());
  PacketRun last({48});
  observer.isocReadCompleteRegular(last.list, 0);
  EXPECT_TRUE(observer.isLocked());
  // At full speed every packet is one bus frame whatever is asked.
  observer.init(48000, 2, 2, 2, 2, 0, kPlainDevice);
  observer.setInputSpan(8);
  EXPECT_EQ(observer.inputSpan(), 1u);
}

// Feedback values of an endpoint served every 2 microframes count the frames of both.
TEST(FramePatternInputSpan, AFeedbackValueOfALongerIntervalCoversItsMicroframes) {
  VLFramePatternObserver observer(nullptr);
  observer.init(48000, 2, 2, 2, 2, 1, kPlainDevice);
  observer.setInputSpan(2);
  // 13 is accepted for two microframes and split over two entries. 40 is not, and becomes 2 times
  // 6 = 12 in the record as well.
  FeedbackRecord record = feedback({13, 40});
  observer.checkFeedback(record);
  EXPECT_EQ(observer.liveEntry(0) + observer.liveEntry(1), 13u);
  EXPECT_EQ(record.mValues[1] & 0xFF, 12u) << "out of range: the nominal frames of both microframes";
  EXPECT_EQ(observer.liveEntry(2) + observer.liveEntry(3), 12u);
  EXPECT_EQ(observer.inputPosition(), 4u);
}

class FramePatternOwner : public testkit::VirtualTimeTest {
 protected:
  void SetUp() override {
    machine::LogSink::instance().clear();
    mDevice = new (std::nothrow) VLDevice(nullptr, u"\\Registry\\Test", &mKernelDevice, 0);
  }
  void TearDown() override {
    // The device is deleted while mKernelDevice, which it was given a pointer to, still exists,
    // and before the pool is checked.
    delete mDevice;
    nt::verifyPoolReleased(mDriver);
  }

  nt::DriverId mDriver = nt::registerDriver("frame pattern owner test", nullptr);
  nt::DriverScope mScope{mDriver};
  FakeKernelDevice mKernelDevice;
  VLDevice* mDevice = nullptr;
};

TEST_F(FramePatternOwner, TheDeviceBuildsItsPatternAtItsSpeedAndForItsIdentity) {
  const DeviceIdentity shortPeriod = FramePatternDevices::kShortPeriod[0];
  mDevice->deviceDescriptor().idVendor = shortPeriod.idVendor;
  mDevice->deviceDescriptor().idProduct = shortPeriod.idProduct;
  mDevice->setHighSpeed(1);
  // Reads the ids and the speed from the device, so they have to be set first. 96000 Hz gives 12
  // frames per microframe; the frame sizes are 3 times 2 and 4 times 8 bytes. The period is 160
  // entries, half of the usual 320.
  mDevice->initFramePattern(96000, 3, 2, 4, 8);
  VLFramePatternObserver& pattern = mDevice->framePattern();
  EXPECT_EQ(pattern.length(), 160u);
  EXPECT_EQ(pattern.nominalFrames(), 12u);
  EXPECT_EQ(pattern.inputFrameSize(), 6u);
  EXPECT_EQ(pattern.outputFrameSize(), 32u);
}

// The device's pattern spans the interval of its input pipe, else of its feedback pipe, at high speed only.
TEST_F(FramePatternOwner, TheDevicesPatternSpansItsInputEndpointsInterval) {
  struct Case {
    UCHAR interval;
    UCHAR highSpeed;
    bool feedback;
    ULONG span;
  };
  // At high speed the span is 2 to the power of bInterval - 1, so 1, 2, 3 and 4 give 1, 2, 4 and 8
  // microframes. At full speed an interval of 4 still gives 1.
  const Case cases[] = {{1, 1, false, 1}, {2, 1, false, 2}, {3, 1, false, 4}, {4, 1, false, 8},
                        {4, 0, false, 1}, {2, 1, true, 2},  {1, 1, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bInterval " << int(c.interval) << (c.feedback ? " feedback" : ""));
    isoctest::EndpointPtr pipe = isoctest::isocIn(200, c.interval);
    mDevice->setHighSpeed(c.highSpeed);
    mDevice->setPipe(c.feedback ? VLDevice::StreamPipe::feedback : VLDevice::StreamPipe::isocIn, pipe.get());
    mDevice->initFramePattern(48000, 2, 2, 2, 2);
    EXPECT_EQ(mDevice->framePattern().inputSpan(), c.span);
    // The endpoint ends with this iteration, so the device must not keep the pointer. Removing the
    // input pipe also lets the feedback cases count, since an input pipe comes first.
    mDevice->setPipe(c.feedback ? VLDevice::StreamPipe::feedback : VLDevice::StreamPipe::isocIn, nullptr);
  }
}

TEST_F(FramePatternOwner, TheDeviceHearsOfTheLock) {
  mDevice->initFramePattern(48000, 2, 2, 2, 2);
  // One packet short of the period, which shows that the device is told at the lock itself and not
  // earlier.
  receive(mDevice->framePattern(), 119, 48, 0);
  EXPECT_FALSE(logHas("VLDevice::onFramepatternLocked\n"));
  receive(mDevice->framePattern(), 1, 48, 0);
  EXPECT_TRUE(logHas("FramePattern Locked - reset nErrorCounter\n"));
  EXPECT_TRUE(logHas("VLDevice::onFramepatternLocked\n"));
}

}  // namespace
