/*
 * Pins down how ByteBuffer grows, stores integers, flags, texts and blocks, and behaves when bytes
 * run out. Reading and writing have separate positions, and reads are bounded by capacity rather
 * than by the written length. Tests that write and then read therefore call grow(length()) to drop
 * spare capacity, so that atEnd and the counts match the written bytes. Fixed arrays stand for
 * external storage, which the buffer may fill but not resize.
 */
#include "objects/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "objects/VLString.h"
#include "vncore/Memory.h"

namespace {

std::vector<uint8_t> bytesOf(const ByteBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

TEST(ByteBuffer, WritingGrowsToTwiceTheNeed) {
  ByteBuffer buffer(0);
  const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  buffer.write(ten, sizeof ten);
  EXPECT_EQ(buffer.capacity(), 20u);
  EXPECT_EQ(buffer.length(), 10u);
  buffer.write(ten, 10);
  EXPECT_EQ(buffer.capacity(), 20u);
  // The 21st byte does not fit into 20, so the capacity becomes 2 * 21 = 42.
  buffer.write(ten, 1);
  EXPECT_EQ(buffer.capacity(), 42u);
  EXPECT_EQ(buffer.length(), 21u);
  // A null source adds nothing and leaves the length alone.
  buffer.write(nullptr, 5);
  EXPECT_EQ(buffer.length(), 21u);
}

TEST(ByteBuffer, ExternalBytesAreNeverReallocated) {
  uint8_t storage[4] = {};
  ByteBuffer buffer(storage, sizeof storage);
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  // Of six bytes the first four are kept and the rest dropped, without any reallocation.
  buffer.write(six, sizeof six);
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.capacity(), 4u);
  EXPECT_EQ(buffer.length(), 4u);
  EXPECT_EQ(storage[3], 4);
  EXPECT_FALSE(buffer.reset(16));
  buffer.grow(16);
  EXPECT_EQ(buffer.capacity(), 4u);
}

TEST(ByteBuffer, IntegersAreLittleEndian) {
  ByteBuffer buffer;
  buffer.writeU32(0x12345678u);
  buffer.writeU16(static_cast<uint16_t>(0xBEEF));
  buffer.writeU8(static_cast<uint8_t>(0x7F));
  buffer.writeU32(static_cast<int32_t>(-2));
  buffer.writeU16(static_cast<int16_t>(-3));
  buffer.writeU8(static_cast<int8_t>(-4));
  // Negative values are stored in two's complement, lowest byte first: -2 as FE FF FF FF, -3 as FD
  // FF and -4 as FC.
  EXPECT_EQ(bytesOf(buffer),
            (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xEF, 0xBE, 0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFC}));
  buffer.grow(buffer.length());
  uint32_t u32 = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  int32_t i32 = 0;
  int16_t i16 = 0;
  int8_t i8 = 0;
  buffer.readU32(u32);
  buffer.readU16(u16);
  buffer.readU8(u8);
  buffer.readU32(i32);
  buffer.readU16(i16);
  buffer.readU8(i8);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(u8, 0x7F);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(i16, -3);
  EXPECT_EQ(i8, -4);
  EXPECT_TRUE(buffer.atEnd());
}

TEST(ByteBuffer, BytesMissingAtTheEndReadAsZero) {
  uint8_t storage[3] = {0x11, 0x22, 0x33};
  ByteBuffer buffer(storage, sizeof storage);
  buffer.skip(1);
  uint32_t u32 = 0xFFFFFFFF;
  buffer.readU32(u32);
  // After the skip only 0x22 and 0x33 remain; the two missing upper bytes count as zero.
  EXPECT_EQ(u32, 0x3322u);
  uint16_t u16 = 0xFFFF;
  buffer.readU16(u16);
  EXPECT_EQ(u16, 0);
  uint8_t u8 = 0xAA;
  buffer.readU8(u8);
  // A single-byte read at the end leaves its target untouched, unlike the wider reads and
  // readFlag, which overwrite theirs.
  EXPECT_EQ(u8, 0xAA);
  bool flag = true;
  buffer.readFlag(flag);
  EXPECT_FALSE(flag);
}

TEST(ByteBuffer, FlagsAreOneByteAndReadTrueOnlyForOne) {
  ByteBuffer buffer;
  buffer.writeFlag(1);
  buffer.writeFlag(0);
  // Only the low byte decides: 0x100 has a zero low byte and is stored as 0, while 0x1FF is stored
  // as 1.
  buffer.writeFlag(0x100);
  buffer.writeFlag(0x1FF);
  buffer.writeU8(static_cast<uint8_t>(2));
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 0, 0, 1, 2}));
  buffer.grow(buffer.length());
  const bool expected[] = {true, false, false, true, false};
  for (bool e : expected) {
    // Starts from the opposite value, so a read that left the flag alone would fail.
    bool flag = !e;
    buffer.readFlag(flag);
    EXPECT_EQ(flag, e);
  }
}

TEST(ByteBuffer, TextsCarryTheirNul) {
  ByteBuffer buffer;
  buffer.writeText(VLString(""));
  buffer.writeText(VLString("abc"));
  // The count in front of each text includes the NUL, so an empty text has count 1 and "abc" has
  // count 4.
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}));
  buffer.grow(buffer.length());
  VLString first("x"), second;
  buffer.readText(first);
  buffer.readText(second);
  EXPECT_STREQ(first.text(), "");
  EXPECT_STREQ(second.text(), "abc");
  EXPECT_EQ(second.length(), 3);
}

TEST(ByteBuffer, TextCountBeyondTheBytesGivesEmptyText) {
  uint8_t storage[8] = {9, 0, 0, 0, 'a', 'b', 'c', 0};
  ByteBuffer buffer(storage, sizeof storage);
  VLString text("previous");
  buffer.readText(text);
  EXPECT_STREQ(text.text(), "");
  // The four count bytes are consumed, but the text bytes that fell short are not.
  EXPECT_EQ(buffer.remaining(), 4u);

  // The largest possible count checks that adding it to a position does not wrap round and pass
  // the bounds test.
  uint8_t huge[6] = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0};
  ByteBuffer hostile(huge, sizeof huge);
  hostile.readText(text);
  EXPECT_STREQ(text.text(), "");
}

TEST(ByteBuffer, TextIsCutAtItsFirstNul) {
  uint8_t storage[9] = {5, 0, 0, 0, 'a', 0, 'c', 'd', 0};
  ByteBuffer buffer(storage, sizeof storage);
  VLString text;
  buffer.readText(text);
  EXPECT_STREQ(text.text(), "a");
  EXPECT_EQ(text.length(), 1);
  // All five counted bytes are consumed although the text ends after one.
  EXPECT_TRUE(buffer.atEnd());
}

TEST(ByteBuffer, BlocksRoundTrip) {
  ByteBuffer payload;
  payload.writeU32(0xCAFEF00Du);
  ByteBuffer buffer;
  buffer.writeBlock(payload);
  buffer.writeBlock(ByteBuffer());
  buffer.grow(buffer.length());
  ByteBuffer first, second(3);
  buffer.readBlock(first);
  buffer.readBlock(second);
  EXPECT_EQ(first.capacity(), 4u);
  EXPECT_EQ(first.length(), 4u);
  uint32_t value = 0;
  first.readU32(value);
  EXPECT_EQ(value, 0xCAFEF00Du);
  // Reading an empty block replaces the target's three bytes of storage with none.
  EXPECT_EQ(second.capacity(), 0u);
}

TEST(ByteBuffer, BlockCountBeyondTheBytesGivesAnEmptyTarget) {
  uint8_t storage[6] = {3, 0, 0, 0, 1, 2};
  ByteBuffer buffer(storage, sizeof storage);
  ByteBuffer target(16);
  buffer.readBlock(target);
  // The old 16 bytes are given up even though the block could not be read.
  EXPECT_EQ(target.capacity(), 0u);
  EXPECT_EQ(buffer.remaining(), 2u);
}

TEST(ByteBuffer, BlockFromAndIntoItself) {
  ByteBuffer buffer;
  buffer.writeU16(static_cast<uint16_t>(0x0201));
  // The source length must be taken before the count is written, or the block would include its
  // own count. It is 2 here, so the original two bytes follow the count.
  buffer.writeBlock(buffer);
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2, 2, 0, 0, 0, 1, 2}));
  buffer.grow(buffer.length());
  buffer.skip(2);
  // Source and target are the same object, so the block has to be copied out before the old
  // storage is replaced.
  buffer.readBlock(buffer);
  EXPECT_EQ(buffer.capacity(), 2u);
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2}));
}

TEST(ByteBuffer, WriteBlockStaysWithinTheSourceCapacity) {
  ByteBuffer source(4);
  source.skip(2);
  const uint8_t two[2] = {0xAB, 0xCD};
  source.write(two, sizeof two);
  source.skip(2);
  // skip advances the length along with the read position, here from 4 to 6, past the capacity of
  // 4. writeBlock must then store 4 bytes, not 6.
  ASSERT_EQ(source.length(), 6u);
  ByteBuffer buffer;
  buffer.writeBlock(source);
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0xAB, 0xCD}));
}

TEST(ByteBuffer, PositionsMoveTogether) {
  ByteBuffer buffer(10);
  EXPECT_EQ(buffer.skip(4), 4u);
  EXPECT_EQ(buffer.remaining(), 6u);
  // Only six bytes were left, so both positions move by six and stop at 10.
  EXPECT_EQ(buffer.skip(20), 10u);
  EXPECT_TRUE(buffer.atEnd());
  buffer.back(3);
  EXPECT_EQ(buffer.remaining(), 3u);
  EXPECT_EQ(buffer.length(), 7u);
  // Going back further than the start stops at zero.
  buffer.back(50);
  EXPECT_EQ(buffer.remaining(), 10u);
  EXPECT_EQ(buffer.length(), 0u);
  buffer.skip(5);
  buffer.rewind();
  EXPECT_EQ(buffer.remaining(), 10u);
  EXPECT_EQ(buffer.length(), 0u);
}

TEST(ByteBuffer, PeekLooksAheadWithinTheCapacity) {
  uint8_t storage[4] = {10, 20, 30, 40};
  ByteBuffer buffer(storage, sizeof storage);
  buffer.skip(1);
  EXPECT_EQ(buffer.peek(0), 20);
  EXPECT_EQ(buffer.peek(2), 40);
  EXPECT_EQ(buffer.peek(3), 0);
  // Added to the position 1 in 32 bits, this offset would wrap to 0 and return 10; the expected 0
  // shows that it is rejected.
  EXPECT_EQ(buffer.peek(0xFFFFFFFF), 0);
  EXPECT_EQ(buffer.remaining(), 3u);
}

TEST(ByteBuffer, ReadsStopAtTheCapacity) {
  uint8_t storage[3] = {1, 2, 3};
  ByteBuffer buffer(storage, sizeof storage);
  uint8_t out[8];
  // The filler reveals whether bytes past the three available ones were touched.
  std::memset(out, 0xEE, sizeof out);
  buffer.read(out, sizeof out);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0xEE);
  EXPECT_TRUE(buffer.atEnd());
  // A null destination just has to be survived; nothing is checked afterwards.
  buffer.read(nullptr, 2);
}

TEST(ByteBuffer, ReadAllocZeroesWhatIsMissing) {
  uint8_t storage[3] = {7, 8, 9};
  ByteBuffer buffer(storage, sizeof storage);
  buffer.skip(1);
  uint8_t* bytes = nullptr;
  buffer.readAlloc(&bytes, 5);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{8, 9, 0, 0, 0}));
  // readAlloc hands over memory that the caller releases with Core::free.
  Core::free(bytes);
}

TEST(ByteBuffer, GrowCanShrinkAndCutsThePositions) {
  ByteBuffer buffer;
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  buffer.write(bytes, sizeof bytes);
  buffer.grow(3);
  EXPECT_EQ(buffer.capacity(), 3u);
  // The length is cut from 6 to 3 along with the capacity.
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2, 3}));
  buffer.grow(0);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.length(), 0u);
}

TEST(ByteBuffer, WritingItsOwnBytesWhileGrowing) {
  ByteBuffer buffer;
  const uint8_t bytes[3] = {1, 2, 3};
  buffer.write(bytes, sizeof bytes);
  // Removes the spare room so that the next write must reallocate while its source lies in the old
  // storage.
  buffer.grow(3);
  buffer.write(buffer.data(), 3);
  EXPECT_EQ(bytesOf(buffer), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
}

TEST(ByteBuffer, AttachAndDetach) {
  ByteBuffer buffer(8);
  uint8_t storage[2] = {5, 6};
  // Replaces the owned 8 bytes with the array, and reading starts at its first byte.
  buffer.attach(storage, sizeof storage);
  EXPECT_TRUE(buffer.isExternal());
  EXPECT_EQ(buffer.capacity(), 2u);
  uint8_t value = 0;
  buffer.readU8(value);
  EXPECT_EQ(value, 5);

  ByteBuffer owned(4);
  // Ownership passes to the caller, leaving an empty buffer that still counts as owning, not
  // external.
  uint8_t* bytes = owned.detach();
  EXPECT_NE(bytes, nullptr);
  EXPECT_EQ(owned.data(), nullptr);
  EXPECT_EQ(owned.capacity(), 0u);
  EXPECT_FALSE(owned.isExternal());
  Core::free(bytes);
}

}  // namespace
