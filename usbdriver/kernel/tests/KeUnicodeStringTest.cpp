/*
 * Checks a UNICODE_STRING that owns its buffer: how its size follows from a character count, how
 * text is assigned and appended, and what is left when the pool gives nothing. The operations
 * share one buffer and Length, so the tests run them in sequence on a single string and look at
 * both the text and the characters behind it. Failures are seen only through isValid() and the
 * returned status.
 */
#include "kernel/KeUnicodeString.h"

#include <gtest/gtest.h>

#include <string>

#include "nt/PoolAccounting.h"

namespace {

// Length counts bytes, so it is halved, and the text does not depend on a terminator.
std::u16string text(const UNICODE_STRING& string) {
  return std::u16string(string.Buffer, string.Length / sizeof(WCHAR));
}

TEST(KeUnicodeString, SizeIsTwoBytesACharacterPlusEightUpTo65535) {
  const struct {
    ULONG characters;
    USHORT bytes;
  } cases[] = {{0, 8}, {10, 28}, {32763, 65534}, {32764, 65535}, {40000, 65535}, {0xFFFFFFFFu, 65535}};
  for (const auto& c : cases) {
    KeUnicodeString string(c.characters);
    ASSERT_TRUE(string.isValid());
    EXPECT_EQ(string.MaximumLength, c.bytes) << c.characters;
    EXPECT_EQ(string.Length, 0);
    for (USHORT at = 0; at < c.bytes / sizeof(WCHAR); ++at) {
      ASSERT_EQ(string.Buffer[at], 0) << "not zeroed at " << at;
    }
  }
}

TEST(KeUnicodeString, AssignAppendAndDecimal) {
  // Room for 20 * 2 + 8 = 48 bytes, that is 24 characters.
  KeUnicodeString string(20);
  EXPECT_EQ(string.assign(u"Parameters"), STATUS_SUCCESS);
  EXPECT_EQ(string.appendText(u"_"), STATUS_SUCCESS);
  UNICODE_STRING suffix;
  RtlInitUnicodeString(&suffix, u"0A12");
  EXPECT_EQ(string.append(&suffix), STATUS_SUCCESS);
  EXPECT_EQ(text(string), u"Parameters_0A12");
  EXPECT_EQ(string.append(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(string.appendText(nullptr), STATUS_SUCCESS);
  // The string holds 30 bytes and the tail needs 48 more, above the 48 available; the call has to
  // fail as a whole and keep the old text.
  EXPECT_NE(string.appendText(u"_and_far_too_long_a_tail"), STATUS_SUCCESS);
  EXPECT_EQ(text(string), u"Parameters_0A12") << "text that does not fit was appended in part";
  EXPECT_EQ(string.setDecimal(4294967295u), STATUS_SUCCESS);
  EXPECT_EQ(text(string), u"4294967295");
  // Index 10 held the underscore of the longer text before, so a zero shows that the rest was
  // cleared and not just Length shortened.
  EXPECT_EQ(string.Buffer[10], 0) << "setDecimal left the old text behind";
  EXPECT_EQ(string.assign(u"x"), STATUS_SUCCESS);
  EXPECT_EQ(text(string), u"x");
  EXPECT_EQ(string.Buffer[1], 0);
}

TEST(KeUnicodeString, AFailedAllocationLeavesAStringThatDoesNothing) {
  // Has to come before the constructor, which makes the allocation that is to fail.
  nt::failNextPoolAllocations(1);
  KeUnicodeString string(16);
  EXPECT_FALSE(string.isValid());
  EXPECT_EQ(string.MaximumLength, 0);
  EXPECT_EQ(string.assign(u"text"), STATUS_NO_MEMORY);
  EXPECT_EQ(string.appendText(u"text"), STATUS_NO_MEMORY);
  EXPECT_EQ(string.setDecimal(5), STATUS_NO_MEMORY);
  UNICODE_STRING other;
  RtlInitUnicodeString(&other, u"x");
  EXPECT_EQ(string.append(&other), STATUS_NO_MEMORY);
  EXPECT_EQ(string.Length, 0);
  EXPECT_EQ(string.Buffer, nullptr);
}

}  // namespace
