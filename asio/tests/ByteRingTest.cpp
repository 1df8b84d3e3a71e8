/*
 * Exercises a byte ring whose writes and reads wrap at the end of its data area. The fixture makes
 * one ring per test, and init has to succeed before bytes are moved. Expected contents are runs of
 * consecutive values, so a lost, repeated or misplaced byte shows at once. write reports only the
 * bytes that fitted into the free space, even when it stores more, so its result and the content
 * read back are checked separately.
 */
#include "ByteRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

std::vector<uint8_t> counting(int32_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Cuts the result to the count read returned, so a short read gives a shorter vector instead of
// trailing zeros.
std::vector<uint8_t> readAll(ByteRing& ring, int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  bytes.resize(static_cast<size_t>(ring.read(bytes.data(), n)));
  return bytes;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ByteRingTest : public ::testing::Test {
 protected:
  std::unique_ptr<ByteRing> mRing = std::make_unique<ByteRing>();
};

TEST_F(ByteRingTest, TakesCapacitiesFrom16To32768Only) {
  for (const int32_t capacity : {15, 0, -1, 32769}) {
    EXPECT_FALSE(mRing->init(capacity)) << capacity;
  }
  for (const int32_t capacity : {16, 32768}) {
    EXPECT_TRUE(mRing->init(capacity)) << capacity;
    int32_t fill = -1;
    int32_t free = -1;
    // state returns the free space, the same number it stores through its second pointer; either
    // pointer may be null.
    EXPECT_EQ(mRing->state(&fill, &free), capacity);
    EXPECT_EQ(fill, 0);
    EXPECT_EQ(free, capacity);
  }
}

TEST_F(ByteRingTest, BytesComeOutInOrderAcrossTheEnd) {
  ASSERT_TRUE(mRing->init(16));
  const std::vector<uint8_t> first = counting(10);
  const std::vector<uint8_t> second = counting(10, 100);
  EXPECT_EQ(mRing->write(first.data(), 10), 10);
  EXPECT_EQ(readAll(*mRing, 6), counting(6));
  EXPECT_EQ(mRing->write(second.data(), 10), 10) << "6 up to the end, 4 from the start";
  // 10 written, 6 read and 10 written leave a fill of 14, so 2 of the 16 are free.
  EXPECT_EQ(mRing->state(nullptr, nullptr), 2);
  EXPECT_EQ(readAll(*mRing, 20), joined(counting(4, 6), second)) << "at most the fill is taken";
  EXPECT_EQ(mRing->read(nullptr, 1), 0);
}

TEST_F(ByteRingTest, AWriteOverTheUnreadBytesOverwritesTheOldestAndCountsOnlyTheFreeSpace) {
  ASSERT_TRUE(mRing->init(16));
  const std::vector<uint8_t> old = counting(12);
  ASSERT_EQ(mRing->write(old.data(), 12), 12);
  ASSERT_EQ(mRing->read(nullptr, 4), 4) << "skipped";
  const std::vector<uint8_t> fresh = counting(10, 100);
  // A fill of 8 leaves 8 free, so 8 of the 10 are counted. The other 2 push out the oldest unread
  // bytes, 4 and 5, and reading then starts at 6.
  EXPECT_EQ(mRing->write(fresh.data(), 10), 8);
  int32_t fill = 0;
  EXPECT_EQ(mRing->state(&fill, nullptr), 0);
  EXPECT_EQ(fill, 16);
  EXPECT_EQ(readAll(*mRing, 16), joined(counting(6, 6), fresh));
}

// A write longer than the ring keeps its last capacity bytes and never writes past the data area.
TEST_F(ByteRingTest, AWriteLongerThanTheRingKeepsItsNewestBytes) {
  for (const int32_t n : {17, 40, 3 * 16 + 5}) {
    ASSERT_TRUE(mRing->init(16));
    ASSERT_EQ(mRing->write(counting(3).data(), 3), 3);
    const std::vector<uint8_t> bytes = counting(n, 50);
    // With 3 bytes unread 13 are free, so the result is 13 for every n, although 16 new bytes are
    // kept.
    EXPECT_EQ(mRing->write(bytes.data(), n), 13) << n;
    EXPECT_EQ(readAll(*mRing, 32), std::vector<uint8_t>(bytes.end() - 16, bytes.end())) << n;
  }
}

TEST_F(ByteRingTest, NullDataMovesOnlyThePositions) {
  ASSERT_TRUE(mRing->init(16));
  // The 5 skipped places hold no known bytes, so they are passed over with a null read before the
  // 3 real ones are compared.
  EXPECT_EQ(mRing->write(nullptr, 5), 5);
  EXPECT_EQ(mRing->write(counting(3, 9).data(), 3), 3);
  EXPECT_EQ(mRing->read(nullptr, 5), 5);
  EXPECT_EQ(readAll(*mRing, 8), counting(3, 9));
  EXPECT_EQ(mRing->write(counting(1).data(), 0), 0);
  EXPECT_EQ(mRing->write(counting(1).data(), -4), 0);
  EXPECT_EQ(mRing->read(nullptr, -4), 0);
}

}  // namespace
