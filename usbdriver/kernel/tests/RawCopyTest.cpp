/*
 * Checks RawCopy, which keeps its own pool copy of bytes from a ByteReader. The amount is limited
 * by what the reader has left, and an empty copy holds no block. Copying again, moving and
 * clearing pass through the same owned block, so the driver's block count shows after each step
 * whether one was leaked or freed too early.
 */
#include "kernel/RawCopy.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "nt/DriverContext.h"
#include "nt/PoolAccounting.h"

namespace {

class RawCopies : public ::testing::Test {
 protected:
  nt::DriverId mDriver = nt::registerDriver("raw copy test", nullptr);
  nt::DriverScope mScope{mDriver};
  std::vector<UCHAR> mBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
};

struct LengthCase {
  ULONG skipped;
  ULONG asked;
  // The smaller of asked and 10 - skipped: after 6 skipped bytes, a request for 30 keeps 4, and
  // after 10 nothing is left.
  ULONG kept;
};

TEST_F(RawCopies, KeepsWhatWasAskedButNeverMoreThanTheReaderHolds) {
  const LengthCase cases[] = {{0, 4, 4}, {0, 10, 10}, {0, 30, 10}, {6, 30, 4}, {0, 0, 0}, {10, 5, 0}};
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "skipped " << c.skipped << ", asked " << c.asked);
    ByteReader reader(mBytes.data(), static_cast<ULONG>(mBytes.size()));
    reader.skip(c.skipped);
    // Local to the round, so its block is gone before the next case counts blocks.
    RawCopy copy;
    copy.copyFrom(reader, c.asked);
    // Copying looks ahead only; the reader stays where skip() left it.
    EXPECT_EQ(reader.position(), c.skipped);
    ASSERT_EQ(copy.length(), c.kept);
    EXPECT_EQ(copy.data() == nullptr, c.kept == 0);
    EXPECT_EQ(nt::poolUsage(mDriver).blocks, c.kept == 0 ? 0u : 1u);
    if (c.kept != 0) {
      EXPECT_EQ(std::vector<UCHAR>(copy.data(), copy.data() + c.kept),
                std::vector<UCHAR>(mBytes.begin() + c.skipped, mBytes.begin() + c.skipped + c.kept));
    }
  }
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

TEST_F(RawCopies, AReplacedOrMovedCopyIsFreedOnce) {
  ByteReader reader(mBytes.data(), static_cast<ULONG>(mBytes.size()));
  RawCopy copy;
  copy.copyFrom(reader, 4);
  // Replaces the 4-byte copy, whose block has to be freed, so one block remains instead of two.
  copy.copyFrom(reader, 8);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 1u);
  RawCopy moved = std::move(copy);
  // The source has to be emptied by the move, or two objects would own and free the same block.
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_EQ(moved.length(), 8u);
  copy = std::move(moved);
  EXPECT_EQ(copy.length(), 8u);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 1u);
  copy.clear();
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

TEST_F(RawCopies, AnExhaustedPoolLeavesTheCopyEmpty) {
  ByteReader reader(mBytes.data(), static_cast<ULONG>(mBytes.size()));
  RawCopy copy;
  copy.copyFrom(reader, 4);
  // Set after the first copy, so the failure hits a copy that already holds data; the old 4 bytes
  // are released and not kept as if they were the new ones.
  nt::failNextPoolAllocations(1);
  copy.copyFrom(reader, 4);
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(copy.length(), 0u);
  EXPECT_EQ(nt::poolUsage(mDriver).blocks, 0u);
}

}  // namespace
