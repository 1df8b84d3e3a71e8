/*
 * Tests two buffers of 32-bit samples that treat their limits differently. AudioLoopBackQ takes
 * whatever is written, even past its size, and its atomic calls let the count of available samples
 * go below zero. SampleRing cuts each transfer to the room or the samples it has and returns the
 * count moved. The tests set or read the positions directly to place a transfer across the wrap,
 * and use ascending sample values so that a lost or misplaced sample shows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "machine/LogSink.h"
#include "vncore/AudioLoopBackQ.h"
#include "vncore/Format.h"
#include "vncore/SampleRing.h"

namespace {

// Ascending values from first: counting(3, 10) gives 10, 11, 12.
std::vector<std::int32_t> counting(std::size_t n, std::int32_t first) {
  std::vector<std::int32_t> samples(n);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

class AudioLoopBackQTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mQueue->init();
    machine::LogSink::instance().clear();
  }
  std::unique_ptr<AudioLoopBackQ> mQueue = std::make_unique<AudioLoopBackQ>();
};

// The queue has 8192 slots. Sample 8193 wraps onto slot 0 and replaces sample 1, while slot 1
// still holds 2. The count stays at 8193, one more than the slots, and the overflow is only
// logged.
TEST_F(AudioLoopBackQTest, OverflowIsReportedAndNotCorrected) {
  const auto samples = counting(8193, 1);
  mQueue->writeSamples(samples.data(), 8193);
  EXPECT_EQ(mQueue->mAvailable, 8193);
  EXPECT_EQ(mQueue->mSamples[0], 8193);
  EXPECT_EQ(mQueue->mSamples[1], 2);
  char expected[128];
  Core::snprintf(expected, sizeof(expected), "AudioLoopBackQ::writeSamples overflow %p 8193 available:8193\n",
                 samples.data());
  EXPECT_EQ(machine::LogSink::instance().text(), expected);
}

// A read of 10 with 5 available gives no partial result: the whole output is zeroed and the 5
// samples stay queued for the next read. The output starts at -1, so the zeros must have been
// written.
TEST_F(AudioLoopBackQTest, ShortReadGivesSilenceWithoutConsuming) {
  const auto samples = counting(5, 1);
  mQueue->writeSamples(samples.data(), 5);
  std::vector<std::int32_t> out(10, -1);
  mQueue->readSamples(out.data(), 10);
  EXPECT_EQ(out, std::vector<std::int32_t>(10, 0));
  EXPECT_EQ(mQueue->mAvailable, 5);
  EXPECT_EQ(mQueue->mReadPosition, 0u);
  mQueue->readSamples(out.data(), 5);
  EXPECT_EQ(std::vector<std::int32_t>(out.begin(), out.begin() + 5), samples);
  EXPECT_EQ(mQueue->mAvailable, 0);
}

TEST_F(AudioLoopBackQTest, AtomicVariantsWrapAndCount) {
  // The six samples go to slots 8190, 8191 and 0 to 3. The positions count on without wrapping,
  // and only the slot is reduced: 8190 + 6 + 2 + 1 = 8199.
  mQueue->mWritePosition = 8190;
  mQueue->mReadPosition = 8190;
  const auto samples = counting(6, 10);
  mQueue->writeSamplesAtomic(samples.data(), 6);
  EXPECT_EQ(mQueue->mSamples[8191], 11);
  EXPECT_EQ(mQueue->mSamples[0], 12);
  mQueue->writeSilence(2);
  mQueue->writeSamplesAtomic(nullptr, 1);
  EXPECT_EQ(mQueue->mAvailable, 9);
  EXPECT_EQ(mQueue->mWritePosition, 8199u);
  std::vector<std::int32_t> out(8, -1);
  mQueue->readSamplesAtomic(out.data(), 8);
  EXPECT_EQ(out, (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15, 0, 0}));
  // One sample is left and 3 are taken, so the count becomes 1 - 3 = -2. The atomic read neither
  // checks for a shortage nor logs one.
  mQueue->readSamplesAtomic(nullptr, 3);
  EXPECT_EQ(mQueue->mAvailable, -2);
  EXPECT_EQ(machine::LogSink::instance().text(), "");
  mQueue->reset();
  EXPECT_EQ(mQueue->mAvailable, 0);
  EXPECT_EQ(mQueue->mSamples[0], 0);
}

class SampleRingTest : public ::testing::Test {
 protected:
  void SetUp() override { mRing->init(); }
  std::unique_ptr<SampleRing> mRing = std::make_unique<SampleRing>();
};

// A level above the capacity is cut to it, and a negative one to 0. A full ring would put the
// write index at Capacity, one past the last slot, so it has to wrap to 0; the samples written
// after the read land in slots 0 to 3.
TEST_F(SampleRingTest, ResetWithAFullLevelKeepsTheWriteIndexInside) {
  std::uint32_t room = 1;
  mRing->reset(300000);
  EXPECT_EQ(mRing->fillLevel(room), SampleRing::Capacity);
  EXPECT_EQ(room, 0u);
  EXPECT_LT(mRing->mWriteIndex, SampleRing::Capacity);
  EXPECT_EQ(mRing->write(counting(4, 1).data(), 4), 0u);
  std::vector<std::int32_t> out(4);
  EXPECT_EQ(mRing->read(out.data(), 4), 4u);
  EXPECT_EQ(mRing->write(counting(4, 1).data(), 4), 4u);
  EXPECT_EQ(mRing->mSamples[0], 1);
  EXPECT_EQ(mRing->mSamples[3], 4);
  mRing->reset(-5);
  EXPECT_EQ(mRing->fillLevel(room), 0u);
  mRing->reset(1000);
  EXPECT_EQ(mRing->mWriteIndex, 1000u);
}

// A null buffer still moves the ring: the write adds 2 samples, and the read drops those 2
// although 5 were asked for.
TEST_F(SampleRingTest, WritesAndReadsAreCut) {
  std::vector<std::int32_t> out(10, -1);
  EXPECT_EQ(mRing->read(out.data(), 10), 0u);
  mRing->reset(SampleRing::Capacity - 4);
  EXPECT_EQ(mRing->write(counting(10, 1).data(), 10), 4u);
  mRing->reset(3);
  EXPECT_EQ(mRing->read(out.data(), 10), 3u);
  EXPECT_EQ(mRing->write(nullptr, 2), 2u);
  EXPECT_EQ(mRing->read(nullptr, 5), 2u);
  std::uint32_t room = 0;
  EXPECT_EQ(mRing->fillLevel(room), 0u);
}

struct Pieces {
  std::int32_t* first;
  std::uint32_t firstCount;
  std::int32_t* second;
  std::uint32_t secondCount;
  int calls = 0;
};

// The old call count is read before the struct is replaced, so it goes up while the pieces are
// overwritten.
void recordPieces(void* user, std::int32_t* first, std::uint32_t firstCount, std::int32_t* second,
                  std::uint32_t secondCount) {
  auto* pieces = static_cast<Pieces*>(user);
  *pieces = {first, firstCount, second, secondCount, pieces->calls + 1};
}

TEST_F(SampleRingTest, ThroughCallbacksSeeTheRingsOwnPieces) {
  // Moving both indices together keeps the ring empty, three slots before its end. A write of 10
  // then splits into 3 + 7 and leaves the write index at 7.
  mRing->mWriteIndex = SampleRing::Capacity - 3;
  mRing->mReadIndex = SampleRing::Capacity - 3;
  Pieces pieces{};
  EXPECT_EQ(mRing->writeThrough(recordPieces, &pieces, 10), 10u);
  EXPECT_EQ(pieces.calls, 1);
  EXPECT_EQ(pieces.first, mRing->mSamples + SampleRing::Capacity - 3);
  EXPECT_EQ(pieces.firstCount, 3u);
  EXPECT_EQ(pieces.second, mRing->mSamples);
  EXPECT_EQ(pieces.secondCount, 7u);
  EXPECT_EQ(mRing->mWriteIndex, 7u);

  // Two samples fit before the end, so there is no second piece and its pointer is null.
  EXPECT_EQ(mRing->readThrough(recordPieces, &pieces, 2), 2u);
  EXPECT_EQ(pieces.calls, 2);
  EXPECT_EQ(pieces.firstCount, 2u);
  EXPECT_EQ(pieces.second, nullptr);
  EXPECT_EQ(pieces.secondCount, 0u);
  // Without a callback the samples are still consumed: 10 - 2 = 8 remain, and the read index
  // catches up with the write index at 7.
  EXPECT_EQ(mRing->readThrough(nullptr, nullptr, 100), 8u);
  EXPECT_EQ(mRing->mReadIndex, 7u);
}

TEST_F(SampleRingTest, SamplesComeOutInOrderAcrossTheWrap) {
  mRing->reset(0);
  std::int32_t next = 0;
  std::int32_t expected = 0;
  std::vector<std::int32_t> out(70000);
  for (int round = 0; round < 10; ++round) {
    const auto samples = counting(70000, next);
    // Advances by the accepted count, so a cut write would be continued in the next round and the
    // expected sequence would have no gap.
    next += static_cast<std::int32_t>(mRing->write(samples.data(), 70000));
    const std::uint32_t got = mRing->read(out.data(), 50000);
    for (std::uint32_t i = 0; i < got; ++i) {
      ASSERT_EQ(out[i], expected++);
    }
  }
}

}  // namespace
