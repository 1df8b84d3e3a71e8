/*
 * Checks the layout that AudioSM::init gives a shared audio block and the reads and writes that
 * AudioSMView makes on it. The block holds an interleaved ring, a ring of extra bytes behind it in
 * the same array, and separate mono rings. A view is bound by init, which lays the block out, or
 * by attach, which takes an existing layout after checking it. Writes put frames at the write
 * position plus an offset and then advance the position, while readers bring their own cursor,
 * which readFrames moves on. The signal encodes frame and channel in the sample value, so a frame
 * that lands in the wrong place shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "machine/LogSink.h"
#include "vncore/AudioSM.h"
#include "vncore/AudioSMView.h"

namespace {

using Core::Result;

// The block lives on the heap because its sixteen mono rings of 16384 samples alone take 1 MB.
// Tests that look for untouched samples or compare whole blocks rely on it starting out as zeros.
std::unique_ptr<AudioSM> zeroedBlock() {
  return std::make_unique<AudioSM>();
}

// Frame f, channel c of a test signal.
std::int32_t sampleOf(std::uint32_t frame, std::uint32_t channel) {
  // The factor 64 exceeds the 32 channels a block can have, so neighbouring frames share no
  // values, and the +1 keeps frame 0, channel 0 apart from silence. Frame 300, channel 0 gives 300
  // * 64 + 0 + 1 = 19201.
  return static_cast<std::int32_t>(frame * 64 + channel + 1);
}

// The first frame number is absolute and isn't wrapped to the ring, so stale data from one lap
// earlier differs from what a test expects.
std::vector<std::int32_t> framesFrom(std::uint32_t first, std::uint32_t frames, std::uint32_t channels) {
  std::vector<std::int32_t> samples(std::size_t{frames} * channels);
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      samples[std::size_t{f} * channels + c] = sampleOf(first + f, c);
    }
  }
  return samples;
}

// The expected ring lengths follow from dividing 0x80000 bytes by the frame size, rounding down to
// a multiple of 256 frames and capping at 16384. Ten channels take 40 bytes a frame: 524288 / 40 =
// 13107, rounded down to 51 * 256 = 13056. Two channels would allow 65536 frames and so hit the
// cap.
TEST(AudioSMGeometry, TableOfChannelAndExtraByteCombinations) {
  const struct {
    std::uint32_t channels;
    std::uint32_t extra;
    std::uint32_t frameBytes;
    std::uint32_t ringFrames;
    std::uint32_t ringBytes;
    std::uint32_t extraRingOffset;
    std::uint32_t extraRingBytes;
  } cases[] = {
      {2, 0, 8, 16384, 0x20000, 0x20000, 0},       {2, 4, 12, 16384, 0x20000, 0x20000, 65536},
      {10, 0, 40, 13056, 0x7F800, 0x7F800, 0},     {16, 0, 64, 8192, 0x80000, 0x80000, 0},
      {24, 0, 96, 5376, 0x7E000, 0x7E000, 0},      {32, 0, 128, 4096, 0x80000, 0x80000, 0},
      {32, 4, 132, 3840, 0x78000, 0x78000, 15360}, {1, 2044, 2048, 256, 1024, 1024, 523264},
  };
  auto block = zeroedBlock();
  for (const auto& entry : cases) {
    AudioSMGeometry geometry;
    ASSERT_EQ(block->init(entry.channels, 0, 44100, entry.extra, &geometry), Result::Success);
    EXPECT_EQ(block->mFrameBytes, entry.frameBytes);
    EXPECT_EQ(block->mRingFrames, entry.ringFrames) << entry.channels << "/" << entry.extra;
    EXPECT_EQ(block->mRingBytes, entry.ringBytes);
    EXPECT_EQ(block->mExtraRingOffset, entry.extraRingOffset);
    EXPECT_EQ(block->mExtraRingBytes, entry.extraRingBytes);
    EXPECT_EQ(block->mChannelBytes, entry.channels * 4);
    // The extra ring starts where the interleaved ring ends, so their sum must stay inside the
    // array. The last row fills 0x80000 bytes exactly: 1024 + 523264 = 524288.
    EXPECT_LE(std::size_t{block->mExtraRingOffset} + block->mExtraRingBytes, std::size_t{AudioSM::InterleavedBytes});
    // The geometry read back from the block's words has to equal the one init handed out, since a
    // reader that attaches later has just those words to go by.
    AudioSMGeometry declared;
    ASSERT_EQ(block->readGeometry(declared), Result::Success);
    EXPECT_EQ(declared, geometry);
  }
}

// A channel count of 0 or above 32 falls back to 2 instead of being clamped, whereas a mono count
// above 16 is clamped to 16. Neither makes init fail; the correction shows up in the log, and
// valid counts log nothing.
TEST(AudioSMGeometry, CorrectionsOfTheCounts) {
  const struct {
    std::uint32_t channels;
    std::uint32_t mono;
    std::uint32_t expectedChannels;
    std::uint32_t expectedMono;
    const char* message;
  } cases[] = {
      {0, 0, 2, 0, "AudioSM::init nChannels is 0\n"},
      {33, 0, 2, 0, "AudioSM::init nChannels is 33\n"},
      {17, 0, 17, 0, ""},
      {4, 17, 4, 16, "AudioSM::init mMonoChannels is 17\n"},
      {32, 16, 32, 16, ""},
  };
  auto block = zeroedBlock();
  for (const auto& entry : cases) {
    // The sink is shared by the whole process and the text is compared in full, so a message left
    // from the previous row would break this one.
    machine::LogSink::instance().clear();
    ASSERT_EQ(block->init(entry.channels, entry.mono, 48000, 0), Result::Success);
    EXPECT_EQ(block->nChannels, entry.expectedChannels);
    EXPECT_EQ(block->mMonoChannels, entry.expectedMono);
    EXPECT_EQ(machine::LogSink::instance().text(), entry.message);
  }
}

// The largest frame is 2048 bytes, which the geometry table accepts as 4 + 2044; here 4 + 2045 =
// 2049 is one too many. The second call would wrap in 32 bits, since 128 + 0xFFFFFFFF becomes 127,
// and must still be refused.
TEST(AudioSMGeometry, OversizedFramesAreRefused) {
  auto block = zeroedBlock();
  ASSERT_EQ(block->init(2, 0, 44100, 4), Result::Success);
  // A marker: init has to check its arguments before it changes the block, so this position and
  // the earlier extra size must survive both refusals.
  block->mWritePosition = 77;
  EXPECT_EQ(block->init(1, 0, 44100, 2045), Result::BadArgument);
  EXPECT_EQ(block->init(32, 0, 44100, 0xFFFFFFFF), Result::BadArgument);
  EXPECT_EQ(block->mExtraBytes, 4u);
  EXPECT_EQ(block->mWritePosition, 77u);
}

// Init clears the rings, the write offset and mReserved, but the exclusive tag, the exclusive
// owner and mReservedArea must come through unchanged. Values are planted on both sides of that
// line, including the very last mono sample, to catch a clear that is too wide or too short.
TEST(AudioSM, InitKeepsTheExclusiveWordsAndTheReservedArea) {
  auto block = zeroedBlock();
  block->mExclusiveTag.store(0x1122334455667788ULL);
  block->mExclusiveOwner.store(5);
  block->mReservedArea[7] = 9;
  block->mReserved[1] = 3;
  block->mWriteOffset = 4;
  block->mInterleaved[100] = 1;
  block->mMonoRings[15][16383] = 1;
  ASSERT_EQ(block->init(2, 0, 44100, 0), Result::Success);
  // The 64-bit tag is stored as two 32-bit halves, with the low half of 0x1122334455667788 in
  // mLow.
  EXPECT_EQ(block->mExclusiveTag.mLow, 0x55667788u);
  EXPECT_EQ(block->mExclusiveTag.mHigh, 0x11223344u);
  EXPECT_EQ(block->mExclusiveOwner.load(), 5u);
  EXPECT_EQ(block->mReservedArea[7], 9);
  EXPECT_EQ(block->mReserved[1], 0u);
  EXPECT_EQ(block->mWriteOffset, 0u);
  EXPECT_EQ(block->mSampleRate, 44100u);
  EXPECT_EQ(block->mInterleaved[100], 0);
  EXPECT_EQ(block->mMonoRings[15][16383], 0);
}

// Gives each test a fresh block and an unbound view, which initView binds. Calling initView again
// lays the same block out anew, as the test that walks through the channel counts does.
class AudioSMViewTest : public ::testing::Test {
 protected:
  void SetUp() override { machine::LogSink::instance().clear(); }

  void initView(std::uint32_t channels, std::uint32_t mono = 0, std::uint32_t extra = 0,
                AudioSMView::Positions positions = AudioSMView::Positions::InBlock) {
    ASSERT_EQ(mView.init(mBlock.get(), channels, mono, 48000, extra, positions), Result::Success);
  }

  // Declared before the view, so it is destroyed after it; the view is handed just the raw pointer
  // and doesn't own the block.
  std::unique_ptr<AudioSM> mBlock = zeroedBlock();
  AudioSMView mView;
};

// Two cursors walk the same block through five laps of a 4096-frame ring. The early one reads each
// period right after it is written, the late one starts two periods behind. Reading with one must
// not disturb the other, because the read position lives with the caller.
TEST_F(AudioSMViewTest, FramesComeOutInOrderForSeveralReaders) {
  initView(32);
  const std::uint32_t period = 256;
  std::uint32_t early = 0;
  std::uint32_t late = 0;
  AudioSMView reader;
  ASSERT_EQ(reader.attach(mBlock.get()), Result::Success);
  for (std::uint32_t written = 0; written < 5 * mView.geometry().mRingFrames; written += period) {
    const auto samples = framesFrom(written, period, 32);
    EXPECT_EQ(mView.writeFrames(samples.data(), nullptr, period, 0, nullptr), written + period);
    std::vector<std::int32_t> out(std::size_t{period} * 32);
    reader.readFrames(early, out.data(), nullptr, period, copyingWith(copySamples), nullptr, nullptr);
    ASSERT_EQ(out, samples) << written;
    // The first late read happens once frames 0 to 767 are written and takes frames 0 to 255,
    // which leaves a lag of 512 frames that then stays constant.
    if (written >= 2 * period) {
      reader.readFrames(late, out.data(), nullptr, period, copyingWith(copySamples), nullptr, nullptr);
      // readFrames has already moved the cursor on, so the frames just read start one period
      // before it.
      ASSERT_EQ(out, framesFrom(late - period, period, 32)) << written;
    }
  }
  EXPECT_EQ(early, 5 * 4096u);
  EXPECT_EQ(reader.framesSince(late), 2 * period);
}

// With 400 frames written, a read of 256 from frame 300 finds 100 frames, or 200 samples, and
// counts the other 156 as underruns. The cursor still moves by the full 256, to 556.
TEST_F(AudioSMViewTest, UnderrunIsCountedAndReadAsSilence) {
  initView(2);
  const auto samples = framesFrom(0, 400, 2);
  mView.writeFrames(samples.data(), nullptr, 400, 0, nullptr);
  volatile std::int32_t underruns = 0;
  std::uint32_t cursor = 300;
  // Filled with -1 so that the zeros after sample 200 can only have come from the read.
  std::vector<std::int32_t> out(256 * 2, -1);
  mView.readFrames(cursor, out.data(), nullptr, 256, copyingWith(copySamples), nullptr, &underruns);
  EXPECT_EQ(underruns, 156);
  EXPECT_EQ(cursor, 556u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 200, samples.begin() + 600));
  EXPECT_TRUE(std::all_of(out.begin() + 200, out.end(), [](std::int32_t s) { return s == 0; }));

  // Puts a value just past the last written frame. Without an underrun counter the read doesn't
  // check for missing frames and returns what the ring holds there, so 55 comes out instead of
  // silence.
  mBlock->mInterleaved[400 * 2] = 55;
  cursor = 300;
  std::fill(out.begin(), out.end(), -1);
  mView.readFrames(cursor, out.data(), nullptr, 256, copyingWith(copySamples), nullptr, nullptr);
  EXPECT_EQ(underruns, 156);
  EXPECT_EQ(out[200], 55);
}

// The cursor is 600 frames past the write position, so the end of the read lies 1256 - 400 = 856
// frames beyond it. The count is limited to the 256 frames asked for.
TEST_F(AudioSMViewTest, ACursorFarAheadCountsOnlyTheFramesAsked) {
  initView(2);
  const auto samples = framesFrom(0, 400, 2);
  mView.writeFrames(samples.data(), nullptr, 400, 0, nullptr);
  volatile std::int32_t underruns = 0;
  std::uint32_t cursor = 1000;
  std::vector<std::int32_t> out(256 * 2, -1);
  mView.readFrames(cursor, out.data(), nullptr, 256, copyingWith(copySamples), nullptr, &underruns);
  EXPECT_EQ(underruns, 256);
  EXPECT_EQ(cursor, 1256u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int32_t s) { return s == 0; }));
}

// An adding routine other than addSamples: mixing is what the combiner says, not which routine it is.
void addHalves(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    destination[i] += source[i] / 2;
  }
}

// Missing frames leave the destination as it is when mixing, whereas a copying read silences them,
// because zeroing would wipe out what other sources had already added. The first sample read is
// 19201, so addHalves gives 19201 / 2 + 1000 = 10600, and from sample 200 on the mix stays at
// 1000.
TEST_F(AudioSMViewTest, MixingReaderAddsOnlyTheFramesThatExist) {
  struct Case {
    const char* name;
    SampleCombiner combiner;
    std::int32_t divisor;
  };
  const Case cases[] = {{"addSamples", mixingWith(addSamples), 1},
                        {"another adding routine", mixingWith(addHalves), 2}};
  initView(2);
  const auto samples = framesFrom(0, 400, 2);
  mView.writeFrames(samples.data(), nullptr, 400, 0, nullptr);
  for (const Case& c : cases) {
    std::vector<std::int32_t> mix(256 * 2, 1000);
    volatile std::int32_t underruns = 0;
    std::uint32_t cursor = 300;
    mView.readFrames(cursor, mix.data(), nullptr, 256, c.combiner, nullptr, &underruns);
    EXPECT_EQ(underruns, 156) << c.name;
    for (std::size_t i = 0; i < mix.size(); ++i) {
      const std::int32_t expected = i < 200 ? samples[600 + i] / c.divisor + 1000 : 1000;
      ASSERT_EQ(mix[i], expected) << c.name << ", sample " << i;
    }
  }
}

struct CopyCall {
  std::int32_t* destination;
  const std::int32_t* source;
  std::int32_t count;
};
// The copy routine is a plain function without a user pointer, so its calls are recorded in this
// shared list, which has to be cleared before the read under test.
std::vector<CopyCall> copyCalls;

void recordingCopy(std::int32_t* destination, const std::int32_t* source, std::int32_t count) {
  copyCalls.push_back({destination, source, count});
  copySamples(destination, source, count);
}

// Starts 10 frames before the end of a 16384-frame stereo ring. A read of 256 frames must then be
// split into 10 frames (20 samples) up to the end and 246 frames (492 samples) from the start of
// the ring.
TEST_F(AudioSMViewTest, TheWrapMakesTwoMoves) {
  initView(2);
  const std::uint32_t ring = mView.geometry().mRingFrames;
  mView.setWritePosition(ring - 10);
  const auto samples = framesFrom(ring - 10, 256, 2);
  mView.writeFrames(samples.data(), nullptr, 256, 0, nullptr);
  EXPECT_EQ(mBlock->mInterleaved[0], sampleOf(ring, 0));

  copyCalls.clear();
  std::uint32_t cursor = ring - 10;
  std::vector<std::int32_t> out(256 * 2);
  mView.readFrames(cursor, out.data(), nullptr, 256, copyingWith(recordingCopy), nullptr, nullptr);
  ASSERT_EQ(copyCalls.size(), 2u);
  EXPECT_EQ(copyCalls[0].count, 20);
  EXPECT_EQ(copyCalls[0].source, mBlock->mInterleaved + (ring - 10) * 2);
  EXPECT_EQ(copyCalls[1].count, 246 * 2);
  EXPECT_EQ(copyCalls[1].destination, out.data() + 20);
  EXPECT_EQ(copyCalls[1].source, mBlock->mInterleaved);
  EXPECT_EQ(out, samples);
}

// Mono rings are indexed by the position modulo 16384. Starting 100 samples before the end of the
// third lap, source sample 100 lands at index 16383 and sample 101 at index 0. A null entry among
// the sources or destinations skips that ring.
TEST_F(AudioSMViewTest, MonoRingsWrapAt16384) {
  initView(2, 3);
  std::vector<std::int32_t> mono(300);
  std::iota(mono.begin(), mono.end(), 1);
  const std::int32_t* sources[3] = {nullptr, mono.data(), nullptr};
  mView.setWritePosition(AudioSM::MonoRingSamples * 3 - 100);
  mView.writeFrames(nullptr, sources, 300, 0, nullptr);
  EXPECT_EQ(mBlock->mMonoRings[1][16383], 100);
  EXPECT_EQ(mBlock->mMonoRings[1][0], 101);
  EXPECT_EQ(mBlock->mMonoRings[0][0], 0);

  std::vector<std::int32_t> out(300);
  std::int32_t* destinations[3] = {nullptr, out.data(), nullptr};
  std::uint32_t cursor = AudioSM::MonoRingSamples * 3 - 100;
  mView.readFrames(cursor, nullptr, destinations, 300, copyingWith(copySamples), nullptr, nullptr);
  EXPECT_EQ(out, mono);
}

// The offset chooses where the samples go but isn't added to the write position: the data lands at
// frame 1000 + 2000 = 3000, while the position moves by 64 to 1064. framesSince does include the
// offset, so from 1000 it reports 2064.
TEST_F(AudioSMViewTest, OffsetWriteLeadsTheWritePosition) {
  initView(2);
  mView.setWritePosition(1000);
  const auto samples = framesFrom(3000, 64, 2);
  EXPECT_EQ(mView.writeFramesAtOffset(samples.data(), nullptr, 64, 2000, nullptr), 1064u);
  EXPECT_EQ(mBlock->mWriteOffset, 2000u);
  EXPECT_EQ(mBlock->getWritePosition(), 1064u);
  EXPECT_EQ(mBlock->framesSince(1000), 64u + 2000u);
  EXPECT_EQ(mView.framesSince(1000), 64u + 2000u);
  EXPECT_EQ(mBlock->mInterleaved[3000 * 2], sampleOf(3000, 0));
  EXPECT_EQ(mBlock->mInterleaved[1000 * 2], 0);
}

// A write whose interleaved samples the caller puts into the ring's runs leaves the block as writeFramesAtOffset
// leaves it: for random blocks, every channel count, odd lengths, mono channels, extra bytes and writes across the
// ring's end; the runs never reach past the ring, and a write longer than the ring fills one ring's worth.
TEST_F(AudioSMViewTest, AWriteThroughTheRunsEqualsAWriteOfTheBlock) {
  struct Copy {
    const std::int32_t* source;
    std::uint32_t channels;
    std::uint32_t calls = 0;
    std::uint32_t filled = 0;
  };
  // Stands in for a caller that fills the ring itself. The first run goes up to the ring's end and
  // the second continues from its start, so the source for the second begins after firstFrames
  // frames.
  const auto fill = [](void* user, std::int32_t* first, std::uint32_t firstFrames, std::int32_t* second,
                       std::uint32_t secondFrames) {
    Copy& copy = *static_cast<Copy*>(user);
    ++copy.calls;
    copy.filled = firstFrames + secondFrames;
    std::memcpy(first, copy.source, std::size_t{firstFrames} * copy.channels * sizeof(std::int32_t));
    std::memcpy(second, copy.source + std::size_t{firstFrames} * copy.channels,
                std::size_t{secondFrames} * copy.channels * sizeof(std::int32_t));
  };
  // A fixed seed makes the random data the same on every run, so a failing case can be repeated.
  std::uint32_t seed = 1;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  const auto reference = zeroedBlock();
  for (std::uint32_t channels = 1; channels <= 32; ++channels) {
    // Mono counts cycle through 1, 2 and 0, and extra bytes come with even channel counts, so the
    // loop mixes the optional parts with different frame sizes.
    const std::uint32_t mono = channels % 3;
    const std::uint32_t extra = channels % 2 == 0 ? 4 : 0;
    initView(channels, mono, extra);
    AudioSMView expected;
    ASSERT_EQ(expected.init(reference.get(), channels, mono, 48000, extra), Result::Success);
    const std::uint32_t ringFrames = mView.geometry().mRingFrames;
    // With 700 frames left in the ring and an offset of 0 to 1999, a write can start before the
    // ring's end, straddle it or begin in the next lap.
    mView.setWritePosition(ringFrames - 700);
    expected.setWritePosition(ringFrames - 700);
    for (const std::uint32_t frames : {1u, 255u, 333u, 1021u}) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, " << frames << " frames");
      std::vector<std::int32_t> samples(std::size_t{frames} * channels);
      std::vector<std::int32_t> monoSamples(frames);
      std::vector<std::uint8_t> extraBytes(std::size_t{frames} * 4);
      for (auto& sample : samples) {
        sample = static_cast<std::int32_t>(next());
      }
      for (auto& sample : monoSamples) {
        sample = static_cast<std::int32_t>(next());
      }
      for (auto& byte : extraBytes) {
        byte = static_cast<std::uint8_t>(next());
      }
      const std::int32_t* sources[2] = {monoSamples.data(), nullptr};
      const std::uint32_t offset = next() % 2000;
      Copy copy{samples.data(), channels};
      const std::uint32_t written =
          mView.writeFramesThrough(fill, &copy, sources, frames, offset, extraBytes.data());
      EXPECT_EQ(written, expected.writeFramesAtOffset(samples.data(), sources, frames, offset, extraBytes.data()));
      EXPECT_EQ(copy.calls, 1u);
      EXPECT_EQ(copy.filled, frames);
      EXPECT_EQ(mBlock->mWriteOffset, reference->mWriteOffset);
      // Compares the entire block, so position and offset words, mono rings and extra bytes must
      // match as well as the interleaved samples.
      ASSERT_EQ(std::memcmp(mBlock.get(), reference.get(), sizeof(AudioSM)), 0);
    }
  }
  // The last part asks for 20000 frames in a 16384-frame ring. The callback is offered 16384
  // frames, yet the position advances by the full 20000, to 36284.
  initView(2);
  Copy copy{nullptr, 0};
  const auto count = [](void* user, std::int32_t* first, std::uint32_t firstFrames, std::int32_t* second,
                        std::uint32_t secondFrames) {
    Copy& c = *static_cast<Copy*>(user);
    c.filled = firstFrames + secondFrames;
    // The first run starts at frame 16284, so stepping back that many stereo frames must give the
    // start of the second.
    EXPECT_EQ(second, first - (16384 - 100) * 2) << "the second run starts the ring";
  };
  mView.setWritePosition(16384 - 100);
  EXPECT_EQ(mView.writeFramesThrough(count, &copy, nullptr, 20000, 0, nullptr), 16384u - 100 + 20000);
  EXPECT_EQ(copy.filled, 16384u) << "one ring's worth";
}

TEST_F(AudioSMViewTest, SilenceTouchesOnlyTheInterleavedRing) {
  initView(2, 1, 4);
  const auto samples = framesFrom(0, 8, 2);
  std::vector<std::int32_t> mono(8, 7);
  const std::int32_t* sources[1] = {mono.data()};
  std::vector<std::uint8_t> extra(8 * 4, 0xAB);
  mView.writeFrames(samples.data(), sources, 8, 0, extra.data());
  // Moves back to the start so that the silence covers the same eight frames that were just
  // written.
  mView.setWritePosition(0);
  EXPECT_EQ(mView.writeSilence(8, 0), 8u);
  EXPECT_EQ(mBlock->mInterleaved[3], 0);
  EXPECT_EQ(mBlock->mMonoRings[0][3], 7);
  // The extra ring is addressed in bytes from the start of the interleaved array. Byte 5 belongs
  // to the second frame, at four bytes a frame.
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(mBlock->mInterleaved)[mBlock->mExtraRingOffset + 5], 0xAB);
}

// Reading extra bytes zeroes them in the ring, so a second read over the same frames gets zeros.
// Unlike samples, they can therefore serve a single reader. An empty combiner is enough here
// because there is no sample destination.
TEST_F(AudioSMViewTest, ExtraBytesAreConsumedByTheirReader) {
  initView(2, 0, 4);
  std::vector<std::uint8_t> extra(16 * 4);
  std::iota(extra.begin(), extra.end(), 1);
  mView.writeFrames(nullptr, nullptr, 16, 0, extra.data());
  std::vector<std::uint8_t> out(16 * 4);
  std::uint32_t cursor = 0;
  mView.readFrames(cursor, nullptr, nullptr, 16, SampleCombiner{}, out.data(), nullptr);
  EXPECT_EQ(out, extra);
  cursor = 0;
  mView.readFrames(cursor, nullptr, nullptr, 16, SampleCombiner{}, out.data(), nullptr);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

// clearRing and clearExtraRing cover separate parts of one array, and neither moves the write
// position, which stays at 8.
TEST_F(AudioSMViewTest, ClearsAndPositions) {
  initView(2, 0, 4);
  std::vector<std::int32_t> samples(16, 3);
  std::vector<std::uint8_t> extra(32, 3);
  mView.writeFrames(samples.data(), nullptr, 8, 0, extra.data());
  mView.clearRing();
  EXPECT_EQ(mBlock->mInterleaved[0], 0);
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(mBlock->mInterleaved)[mBlock->mExtraRingOffset], 3);
  mView.clearExtraRing();
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(mBlock->mInterleaved)[mBlock->mExtraRingOffset], 0);
  EXPECT_EQ(mView.getWritePosition(), 8u);
  std::uint32_t cursor = 5;
  EXPECT_EQ(AudioSM::advanceReadPosition(cursor, 7), 12u);
  EXPECT_EQ(mView.getChannelCount(), 2u);
  EXPECT_EQ(mBlock->getChannelCount(), 2u);
}

// The block's words are rewritten by a hostile client after the kernel set the ring up.
void corrupt(AudioSM& block) {
  block.mRingFrames = 0;
  block.nChannels = 1000;
  block.mChannelBytes = 0x7FFFFFFC;
  block.mMonoChannels = 99;
  block.mExtraBytes = 4096;
  block.mExtraRingOffset = 0x7FFFFFF0;
  block.mExtraRingBytes = 0xFFFFFFFF;
  block.mFrameBytes = 1;
  block.mRingBytes = 0xFFFFFFFF;
}

// The view works from the geometry it took at init and doesn't go back to the block's words. Two
// views make identical writes, one over a block whose words were overwritten, and the rings and
// reads must come out equal.
TEST_F(AudioSMViewTest, HostileGeometryChangesNothingTheViewDoes) {
  auto reference = zeroedBlock();
  AudioSMView referenceView;
  ASSERT_EQ(referenceView.init(reference.get(), 8, 2, 48000, 4), Result::Success);
  initView(8, 2, 4);
  corrupt(*mBlock);

  for (AudioSMView* view : {&referenceView, &mView}) {
    const auto samples = framesFrom(0, 3000, 8);
    std::vector<std::int32_t> mono(3000, 9);
    const std::int32_t* monoSources[2] = {mono.data(), mono.data()};
    std::vector<std::uint8_t> extra(3000 * 4, 0x5A);
    // Eight channels and 4 extra bytes give 14336 frames, so 3000 frames from 1000 before the end
    // cross the wrap.
    view->setWritePosition(view->geometry().mRingFrames - 1000);
    view->writeFrames(samples.data(), monoSources, 3000, 0, extra.data());
    view->writeSilence(10, 0);
  }
  EXPECT_EQ(std::memcmp(reference->mInterleaved, mBlock->mInterleaved, sizeof(mBlock->mInterleaved)), 0);
  EXPECT_EQ(std::memcmp(reference->mMonoRings, mBlock->mMonoRings, sizeof(mBlock->mMonoRings)), 0);

  std::vector<std::int32_t> expected(2000 * 8);
  std::vector<std::int32_t> actual(2000 * 8);
  std::vector<std::int32_t> monoOut(2000);
  std::int32_t* monoDestinations[2] = {monoOut.data(), nullptr};
  std::vector<std::uint8_t> extraOut(2000 * 4);
  volatile std::int32_t underruns = 0;
  // Starts 1500 frames behind the write position and asks for 2000, so each of the two reads falls
  // 500 frames short, which makes the 1000 underruns checked below.
  std::uint32_t cursor = referenceView.getWritePosition() - 1500;
  referenceView.readFrames(cursor, expected.data(), monoDestinations, 2000, copyingWith(copySamples), extraOut.data(),
                           &underruns);
  // Undoes the advance of the first read so that both views read the same frames.
  cursor -= 2000;
  mView.readFrames(cursor, actual.data(), monoDestinations, 2000, copyingWith(copySamples), extraOut.data(),
                   &underruns);
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(underruns, 1000);

  AudioSMView reader;
  // Attaching does read the block's words, so it must refuse here and leave the reader detached. A
  // detached reader still advances the cursor by the frames asked for.
  EXPECT_EQ(reader.attach(mBlock.get()), Result::BadArgument);
  EXPECT_FALSE(reader.isAttached());
  std::uint32_t readerCursor = 0;
  reader.readFrames(readerCursor, actual.data(), nullptr, 16, copyingWith(copySamples), nullptr, &underruns);
  EXPECT_EQ(readerCursor, 16u);
}

// Changes one layout word at a time and puts it back, so a refusal can be traced to that word.
// Adding 256 turns the 16384 ring frames into 16640, which is still a multiple of 256 but over the
// cap.
TEST_F(AudioSMViewTest, AttachRefusesEveryInconsistentWord) {
  initView(4, 2, 2);
  const AudioSMGeometry good = mView.geometry();
  std::uint32_t AudioSM::*const words[] = {
      &AudioSM::mRingFrames,   &AudioSM::nChannels,       &AudioSM::mChannelBytes,
      &AudioSM::mMonoChannels, &AudioSM::mExtraBytes,     &AudioSM::mExtraRingOffset,
      &AudioSM::mFrameBytes,   &AudioSM::mExtraRingBytes, &AudioSM::mRingBytes};
  for (auto word : words) {
    const std::uint32_t saved = (*mBlock).*word;
    (*mBlock).*word = saved + 256;
    AudioSMView reader;
    EXPECT_EQ(reader.attach(mBlock.get()), Result::BadArgument);
    (*mBlock).*word = saved;
    EXPECT_EQ(reader.attach(mBlock.get()), Result::Success);
    EXPECT_EQ(reader.geometry(), good);
  }
  // A geometry passed in by the caller is checked just like one read from the block.
  AudioSMGeometry forged = good;
  forged.mRingFrames = 0;
  AudioSMView reader;
  EXPECT_EQ(reader.attach(mBlock.get(), forged), Result::BadArgument);
  EXPECT_EQ(reader.attach(nullptr, good), Result::BadArgument);
  EXPECT_EQ(reader.attach(mBlock.get(), good), Result::Success);
}

// With private positions the view keeps its own write position and merely publishes it to the
// block. After the block's words are changed to 9000 and 123, the next write still goes to frame
// 64 and stores 128 over the 9000.
TEST_F(AudioSMViewTest, PrivatePositionsIgnoreTheBlocksWritePosition) {
  initView(2, 0, 0, AudioSMView::Positions::Private);
  const auto samples = framesFrom(0, 64, 2);
  mView.writeFrames(samples.data(), nullptr, 64, 0, nullptr);
  mBlock->mWritePosition = 9000;
  mBlock->mWriteOffset = 123;
  EXPECT_EQ(mView.getWritePosition(), 64u);
  EXPECT_EQ(mView.framesSince(0), 64u);
  const auto more = framesFrom(64, 64, 2);
  EXPECT_EQ(mView.writeFrames(more.data(), nullptr, 64, 0, nullptr), 128u);
  EXPECT_EQ(mBlock->getWritePosition(), 128u);
  EXPECT_EQ(mBlock->mInterleaved[64 * 2], sampleOf(64, 0));
  EXPECT_EQ(mBlock->mInterleaved[9000 * 2], 0);
}

// An unbound view accepts these calls without a block: writes and positions report 0, and
// setWritePosition has no effect.
TEST(AudioSMDetachedView, DoesNothing) {
  AudioSMView view;
  EXPECT_EQ(view.init(nullptr, 2, 0, 44100, 0), Result::BadArgument);
  EXPECT_EQ(view.writeFrames(nullptr, nullptr, 5, 0, nullptr), 0u);
  EXPECT_EQ(view.writeSilence(5, 0), 0u);
  EXPECT_EQ(view.framesSince(3), 0u);
  view.clearRing();
  view.clearExtraRing();
  view.setWritePosition(4);
  EXPECT_EQ(view.getWritePosition(), 0u);
}

}  // namespace
