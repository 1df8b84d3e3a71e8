/*
 * Tests the memory helpers: checked copy and fill, byte search and comparison, and OwnedMemory, a
 * block that may own its data. The helpers are checked by their results and by the bytes they
 * leave behind. For OwnedMemory a release callback counts its calls, so each test can tell when
 * ownership ends and that it ends once.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "vncore/Memory.h"

namespace {

using Core::Result;

TEST(Memory, CheckedFunctionsRefuseNullAndZeroSize) {
  char destination[4] = {'a', 'b', 'c', 'd'};
  const char source[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(Core::copyMemory(destination, source, 0), Result::BadArgument);
  EXPECT_EQ(Core::copyMemory(nullptr, source, 4), Result::BadArgument);
  EXPECT_EQ(Core::copyMemory(destination, nullptr, 4), Result::BadArgument);
  EXPECT_EQ(Core::fillMemory(destination, 'q', 0), Result::BadArgument);
  EXPECT_EQ(Core::fillMemory(nullptr, 'q', 4), Result::BadArgument);
  EXPECT_EQ(Core::zeroMemory(nullptr, 4), Result::BadArgument);
  // None of the refused calls may have touched the destination. The arrays have no terminator,
  // hence memcmp.
  EXPECT_EQ(std::memcmp(destination, "abcd", 4), 0);

  EXPECT_EQ(Core::copyMemory(destination, source, 2), Result::Success);
  EXPECT_EQ(std::memcmp(destination, "wxcd", 4), 0);
  // Only the low byte of the fill value counts: 0x141 becomes 0x41, 'A'.
  EXPECT_EQ(Core::fillMemory(destination, 0x141, 3), Result::Success);
  EXPECT_EQ(std::memcmp(destination, "AAAd", 4), 0);
  EXPECT_EQ(Core::zeroMemory(destination, 4), Result::Success);
  EXPECT_EQ(std::memcmp(destination, "\0\0\0\0", 4), 0);
}

// Both directions are needed. Copying up by 2 byte by byte from the front would reread its own
// output and give "abababah"; copying down by 3 from the back would fail in the same way.
TEST(Memory, CopyMemoryHandlesOverlap) {
  char text[] = "abcdefgh";
  EXPECT_EQ(Core::copyMemory(text + 2, text, 5), Result::Success);
  EXPECT_STREQ(text, "ababcdeh");
  EXPECT_EQ(Core::copyMemory(text, text + 3, 5), Result::Success);
  EXPECT_STREQ(text, "bcdehdeh");
}

// The pattern comes before the data in the arguments. An empty, null or too long pattern finds
// nothing, while one as long as the data can still match at its start.
TEST(Memory, ByteSearch) {
  const char data[] = "xxabab";
  EXPECT_EQ(Core::findBytes("ab", 2, data, 6), data + 2);
  EXPECT_EQ(Core::findBytesBackward("ab", 2, data, 6), data + 4);
  EXPECT_EQ(Core::findBytes("xxababx", 7, data, 6), nullptr);
  EXPECT_EQ(Core::findBytes("ab", 0, data, 6), nullptr);
  EXPECT_EQ(Core::findBytes(nullptr, 2, data, 6), nullptr);
  EXPECT_EQ(Core::findBytesBackward("xxabab", 6, data, 6), data);
  EXPECT_EQ(Core::findBytesBackward("ba", 2, data, 6), data + 3);
  EXPECT_EQ(Core::findBytesBackward("q", 1, data, 6), nullptr);
  EXPECT_EQ(Core::findByte(data, 'b', 6), data + 3);
  // The first 'b' is at index 3, just outside a length of 3.
  EXPECT_EQ(Core::findByte(data, 'b', 3), nullptr);
  EXPECT_EQ(Core::findByte(nullptr, 'b', 3), nullptr);
}

// The position counts from 1, so "abc" and "abd" give 3. Zero means no difference, and also stands
// for a null argument.
TEST(Memory, CompareBytesGivesTheFirstDifference) {
  EXPECT_EQ(Core::compareBytes("abc", "abd", 3), 3u);
  EXPECT_EQ(Core::compareBytes("abc", "abd", 2), 0u);
  EXPECT_EQ(Core::compareBytes("xbc", "abc", 3), 1u);
  EXPECT_EQ(Core::compareBytes(nullptr, "abc", 3), 0u);
}

// The release callback gets only the data pointer, so the count is global and SetUp resets it for
// each test.
int releases = 0;
void countRelease(void*) {
  ++releases;
}

class OwnedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { releases = 0; }
  char mData[8] = {};
};

TEST_F(OwnedMemoryTest, MoveHandsOwnershipOnAndReleasesOnce) {
  {
    Core::OwnedMemory target;
    {
      Core::OwnedMemory source(mData, sizeof(mData), countRelease);
      // Ownership passes from source through the temporary to target. Source keeps its pointer and
      // size as a mere view, so neither its end nor the temporary's may release the block.
      target = Core::OwnedMemory(std::move(source));
      EXPECT_EQ(source.data(), mData);
      EXPECT_EQ(source.size(), sizeof(mData));
      EXPECT_FALSE(source.ownsData());
      EXPECT_TRUE(target.ownsData());
    }
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
}

TEST_F(OwnedMemoryTest, ViewsNeverRelease) {
  Core::OwnedMemory owner(mData, sizeof(mData), countRelease);
  {
    Core::OwnedMemory view(owner);
    EXPECT_EQ(view.data(), mData);
    EXPECT_FALSE(view.ownsData());
    Core::OwnedMemory assigned;
    assigned = owner;
    EXPECT_EQ(assigned.size(), sizeof(mData));
  }
  EXPECT_EQ(releases, 0);
  // Self-assignment must not turn the owner into a view of itself or release the data. The count
  // of 1 after releaseData covers both lines.
  owner = owner;
  owner = std::move(owner);
  EXPECT_TRUE(owner.ownsData());
  owner.releaseData();
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(owner.data(), nullptr);
  EXPECT_EQ(owner.size(), 0u);
}

TEST_F(OwnedMemoryTest, ResetAndNullData) {
  // Null data makes the size 0 whatever was passed, and its callback never runs.
  Core::OwnedMemory block(nullptr, 5, countRelease);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_FALSE(block.ownsData());
  block.reset(mData, 4, countRelease);
  // The pointer is the same, yet the old ownership still ends with one release. The block is now a
  // view, so the next reset releases nothing.
  block.reset(mData, 2, nullptr);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(block.size(), 2u);
  block.reset(nullptr, 9, countRelease);
  EXPECT_EQ(block.size(), 0u);
  EXPECT_EQ(releases, 1);
}

TEST_F(OwnedMemoryTest, AllocateAndReallocate) {
  Core::OwnedMemory block = Core::OwnedMemory::allocate(16);
  ASSERT_NE(block.data(), nullptr);
  EXPECT_TRUE(block.ownsData());
  EXPECT_EQ(block.size(), 16u);
  std::memset(block.data(), 1, 16);
  // The block takes over the new pointer and size itself; a data pointer fetched earlier must not
  // be used after this.
  void* fresh = block.reallocate(32);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(block.data(), fresh);
  EXPECT_EQ(block.size(), 32u);
  Core::free(nullptr);
}

}  // namespace
