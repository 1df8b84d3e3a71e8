/*
 * Pins down the string helpers in Core for 8-, 16- and 32-bit characters: bounded copies and
 * appends, lengths, duplicates, comparisons, character tests and integer-to-text conversion. Sizes
 * count the terminator while returned lengths don't, and null sources are part of the contract.
 */
#include <gtest/gtest.h>

#include <string>

#include "vncore/CoreString.h"
#include "vncore/Format.h"
#include "vncore/Memory.h"

namespace {

// A size of 5 leaves room for four characters and the terminator. Size 0 writes nothing, not even
// a terminator, while a null source gives an empty string. SIZE_MAX must not cause reading past
// the source's end.
TEST(CoreString, CopyIsBoundedAndTerminated) {
  char destination[12];
  EXPECT_EQ(Core::strCopy(destination, "0123456789", 5), 4u);
  EXPECT_STREQ(destination, "0123");
  EXPECT_EQ(Core::strCopy(destination, "0123456789", 11), 10u);
  EXPECT_STREQ(destination, "0123456789");
  destination[0] = 'x';
  EXPECT_EQ(Core::strCopy(destination, "abc", 0), 0u);
  EXPECT_EQ(destination[0], 'x');
  EXPECT_EQ(Core::strCopy(destination, "abc", SIZE_MAX), 3u);
  EXPECT_STREQ(destination, "abc");
  EXPECT_EQ(Core::strCopy(destination, nullptr, 4), 0u);
  EXPECT_STREQ(destination, "");

  char16_t wide[4];
  EXPECT_EQ(Core::str16Copy(wide, u"abcdef", 4), 3u);
  EXPECT_EQ(std::u16string(wide), u"abc");
  char32_t full[3];
  EXPECT_EQ(Core::str32Copy(full, U"xyz", 3), 2u);
  EXPECT_EQ(std::u32string(full), U"xy");
}

TEST(CoreString, Lengths) {
  std::size_t stored = 99;
  EXPECT_EQ(Core::strLength(nullptr, 10, &stored), 0u);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(Core::strLength("abcdef", 3), 3u);
  EXPECT_EQ(Core::strLen("abcdef"), 6u);
  EXPECT_EQ(Core::str16Length(u"ab"), 2u);
  EXPECT_EQ(Core::str32Length(U"abc"), 3u);
  EXPECT_EQ(Core::str32Length(nullptr), 0u);
}

// Duplicates are released with Core::free. An empty string still gets its own allocation, but null
// gives null.
TEST(CoreString, DuplicatesUseTheCoreAllocator) {
  char* copy = Core::strDup("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  Core::free(copy);
  char16_t* wide = Core::str16Dup(u"");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], 0);
  Core::free(wide);
  EXPECT_EQ(Core::str32Dup(nullptr), nullptr);
}

TEST(CoreString, AppendsStayInsideTheDestination) {
  char text[8] = "abc";
  EXPECT_EQ(Core::strAppend(text, sizeof(text), "de"), 5u);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(Core::strAppend(text, sizeof(text), "fghij"), 7u);
  EXPECT_STREQ(text, "abcdefg");
  EXPECT_EQ(Core::strAppend(text, sizeof(text), "z"), 7u);
  EXPECT_EQ(Core::strAppend(nullptr, 4, "z"), 0u);

  // An append must not leave a partial character. The stray 0xFF is dropped, the two-byte
  // character brings the length to 4, and the three-byte one would need 8 bytes with the
  // terminator, so it is left out whole.
  char utf8[7] = "ab\xFF";
  EXPECT_EQ(Core::utf8Append(utf8, sizeof(utf8), "\xC3\xA9\xE2\x82\xAC"), 4u);
  EXPECT_STREQ(utf8, "ab\xC3\xA9");
  char16_t utf16[5] = u"a";
  // A lone low surrogate at the end is dropped in the same way. Then 'a', 'b' and the surrogate
  // pair fill four units, leaving one for the terminator and none for 'c'.
  utf16[1] = 0xDC00;
  utf16[2] = 0;
  EXPECT_EQ(Core::utf16Append(utf16, 5, u"b\U0001F600c"), 4u);
  EXPECT_EQ(std::u16string(utf16), u"ab\U0001F600");
  char32_t utf32[4] = U"x";
  EXPECT_EQ(Core::utf32Append(utf32, 4, U"yzw"), 3u);
  EXPECT_EQ(std::u32string(utf32), U"xyz");
}

// Characters compare as signed values, so 0xE9 counts as -23 and sorts before 'a'. A limit of 0
// makes any two strings equal.
TEST(CoreString, ComparisonsUseSignedCharacters) {
  EXPECT_LT(Core::strCompare("\xE9", "a"), 0);
  EXPECT_EQ(Core::strCompare("abc", "abc"), 0);
  EXPECT_EQ(Core::strCompare("abd", "abc"), 1);
  EXPECT_LT(Core::strCompare("ab", "abc"), 0);
  EXPECT_EQ(Core::strCompareN("abcx", "abcy", 3), 0);
  EXPECT_EQ(Core::strCompareN("x", "y", 0), 0);
  EXPECT_EQ(Core::strCompareNoCase("Hello", "hELLO"), 0);
  EXPECT_GT(Core::strCompareNoCase("b", "A"), 0);
  EXPECT_EQ(Core::strCompareNoCaseN("ABx", "aby", 2), 0);
}

TEST(CoreString, CharacterHelpers) {
  EXPECT_EQ(Core::asciiToLower('Q'), 'q');
  EXPECT_EQ(Core::asciiToLower('\xC9'), '\xC9');
  EXPECT_EQ(Core::asciiToUpper('q'), 'Q');
  EXPECT_TRUE(Core::isAsciiLower('z'));
  EXPECT_FALSE(Core::isAsciiUpper('z'));
  // Letters count from 10 in either case; '/' and '[' sit just outside the digit and letter
  // ranges.
  const struct {
    char character;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'z', 35}, {'Z', 35}, {'/', -1}, {'[', -1}, {'\xE9', -1}};
  for (const auto& entry : digits) {
    EXPECT_EQ(Core::digitValue(entry.character), entry.value) << entry.character;
  }
}

// A negative value gets a minus sign in radix 10 but prints as its 64-bit pattern in radix 16. A
// radix of 40 is accepted, and a negative width adds no padding.
TEST(CoreString, IntToText) {
  char buffer[80];
  const struct {
    std::int64_t value;
    int radix;
    bool upper;
    int width;
    std::uint32_t flags;
    const char* text;
  } cases[] = {
      {-42, 10, false, 0, 0, "-42"},
      {255, 16, false, 0, 0, "ff"},
      {255, 16, true, 6, Core::FormatZero, "0000FF"},
      {5, 2, false, 0, 0, "101"},
      {7, 40, false, 4, 0, "   7"},
      {0, 10, false, 0, 0, "0"},
      {-1, 16, false, 0, 0, "ffffffffffffffff"},
      {12, 10, false, -4, Core::FormatLeft, "12"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(Core::intToText(entry.value, buffer, sizeof(buffer), entry.radix, entry.upper, entry.width, entry.flags),
              std::string(entry.text).size());
    EXPECT_STREQ(buffer, entry.text);
  }
  // Returns the characters stored, 3, and not the 6 that the number needs.
  char small[4];
  EXPECT_EQ(Core::intToText(123456, small, sizeof(small), 10, false, 0, 0), 3u);
  EXPECT_STREQ(small, "123");
}

}  // namespace
