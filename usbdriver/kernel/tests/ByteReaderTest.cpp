/*
 * Checks ByteReader on five fixed bytes: little-endian words, stopping at the end, and calls
 * without data or output. A read past the end is shortened rather than refused, and peek leaves
 * the position alone.
 */
#include "kernel/ByteReader.h"

#include <gtest/gtest.h>

namespace {

const UCHAR kBytes[] = {0x09, 0x02, 0x34, 0x12, 0xAB};

TEST(ByteReader, ReadsLittleEndianAndMovesOnlyThePosition) {
  ByteReader reader(kBytes, sizeof kBytes);
  UCHAR first = 0;
  reader.readU8(&first);
  EXPECT_EQ(first, 0x09);
  reader.skip(1);
  USHORT word = 0;
  reader.readU16LE(&word);
  EXPECT_EQ(word, 0x1234);
  // One byte read, one skipped and a word read make position 4, while consumed counts just the
  // skipped one.
  EXPECT_EQ(reader.position(), 4u);
  EXPECT_EQ(reader.consumed(), 1u);
  EXPECT_EQ(reader.remaining(), 1u);
}

TEST(ByteReader, NeverGoesPastTheEnd) {
  struct Case {
    const char* name;
    ULONG skipFirst;
    ULONG peekOffset;
    UCHAR peeked;
  };
  // After a skip of 3, offset 1 is index 4, the last byte, and offset 2 lies past the end and
  // gives 0.
  const Case cases[] = {
      {"peek the last byte", 0, 4, 0xAB},
      {"peek at the remaining count", 0, 5, 0},
      {"peek after a skip", 3, 1, 0xAB},
      {"peek beyond after a skip", 3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader reader(kBytes, sizeof kBytes);
    reader.skip(c.skipFirst);
    EXPECT_EQ(reader.peek(c.peekOffset), c.peeked);
    EXPECT_EQ(reader.position(), c.skipFirst);
  }

  ByteReader reader(kBytes, sizeof kBytes);
  reader.skip(2);
  // 2 + 4 would pass the length of 5, so the reader stops there.
  reader.skip(4);
  EXPECT_EQ(reader.position(), sizeof kBytes);
  EXPECT_EQ(reader.consumed(), sizeof kBytes);
  EXPECT_EQ(reader.remaining(), 0u);

  reader.init(kBytes, sizeof kBytes);
  reader.skip(3);
  UCHAR out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Two bytes are left after the skip of 3, so the rest of out keeps its 0xEE.
  reader.read(out, 4);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0xAB);
  EXPECT_EQ(out[2], 0xEE);
  EXPECT_EQ(reader.position(), sizeof kBytes);

  reader.init(kBytes, sizeof kBytes);
  reader.skip(4);
  USHORT word = 0xBEEF;
  reader.readU16LE(&word);
  // The one byte left, 0xAB, replaces the low half, and the high half keeps 0xBE.
  EXPECT_EQ(word, 0xBEAB);
}

TEST(ByteReader, WithoutDataOrOutputNothingHappens) {
  ByteReader empty;
  UCHAR byte = 0x55;
  empty.readU8(&byte);
  EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(empty.remaining(), 0u);
  EXPECT_EQ(empty.peek(0), 0);

  ByteReader reader(kBytes, sizeof kBytes);
  reader.read(nullptr, 3);
  reader.readU16LE(nullptr);
  // A null output does not advance the position either.
  EXPECT_EQ(reader.position(), 0u);
}

}  // namespace
