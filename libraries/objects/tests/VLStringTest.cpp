/*
 * Exercises the string class and its reference-counted base, mostly through tables that pair an
 * input with the expected text. Besides the text, many tests check the cached length against
 * strlen and the exact capacity, because callers may write into the buffer directly and growth
 * follows fixed steps. Arguments that point into the string's own buffer have a separate test,
 * since growing or shifting the buffer could otherwise destroy them.
 */
#include "objects/VLString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "vncore/Memory.h"

namespace {

// Capacity is the length plus 33, so "abc" gives 36. Five NULs reserve 5 + 33 = 38, yet the length
// is 0 because the text ends at the first NUL. A null pointer or a negative repeat count gives an
// empty string.
TEST(VLString, ConstructionSetsTextAndCapacity) {
  const VLString copied("abcd");
  const struct {
    const char* name;
    VLString string;
    const char* text;
    int32_t capacity;
  } cases[] = {
      {"default", VLString(), "", 33},
      {"text", VLString("abc"), "abc", 36},
      {"null text", VLString(static_cast<const char*>(nullptr)), "", 33},
      {"copy", VLString(copied), "abcd", 37},
      {"repeated", VLString('x', 3), "xxx", 36},
      {"repeated zero times", VLString('x', 0), "", 33},
      {"repeated negative times", VLString('x', -4), "", 33},
      {"repeated NUL", VLString('\0', 5), "", 38},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.string.text(), c.text) << c.name;
    EXPECT_EQ(c.string.length(), static_cast<int32_t>(std::strlen(c.text))) << c.name;
    EXPECT_EQ(c.string.capacity(), c.capacity) << c.name;
  }
}

TEST(VLString, AppendingGrowsByTheStatedRules) {
  VLString s;
  s.append(std::string(40, 'a').c_str());
  EXPECT_EQ(s.length(), 40);
  // Forty characters and the terminator do not fit into the initial 33 bytes; this append leaves a
  // capacity of 43.
  EXPECT_EQ(s.capacity(), 43);

  VLString fits;
  fits.append(std::string(31, 'b').c_str());
  EXPECT_EQ(fits.capacity(), 33);
  fits.appendChar('c');
  // 32 characters plus the terminator fill the 33 bytes exactly, so the next character is the
  // first to need growth, by 32 to 65.
  EXPECT_EQ(fits.capacity(), 33);
  fits.appendChar('d');
  EXPECT_EQ(fits.capacity(), 65);
  EXPECT_EQ(std::string(fits.text()), std::string(31, 'b') + "cd");

  fits.append(nullptr);
  EXPECT_EQ(fits.length(), 33);
}

TEST(VLString, CapacityShrinksOnlyThroughClear) {
  VLString s(std::string(50, 'z').c_str());
  EXPECT_EQ(s.capacity(), 83);
  s.assign("short");
  // A shorter text keeps the larger buffer, and so do smaller or negative reservations.
  EXPECT_EQ(s.capacity(), 83);
  s.reserve(20);
  s.reserve(-3);
  EXPECT_EQ(s.capacity(), 83);
  s.reserve(100);
  // reserve counts characters, so one byte is added for the terminator.
  EXPECT_EQ(s.capacity(), 101);
  EXPECT_STREQ(s.text(), "short");
  s.assign(std::string(101, 'y').c_str());
  // 101 characters need 102 bytes, one more than there are, and the new buffer gets 101 + 33 =
  // 134.
  EXPECT_EQ(s.capacity(), 134);
  s.clear();
  EXPECT_EQ(s.capacity(), 33);
  EXPECT_TRUE(s.isEmpty());
  s.assign(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.text(), "");
}

TEST(VLString, SetLengthPadsWithBlanksOrCuts) {
  const struct {
    const char* text;
    int32_t n;
    const char* expected;
  } cases[] = {{"ab", 5, "ab   "}, {"abcdef", 3, "abc"}, {"abc", 3, "abc"}, {"abc", -2, ""}, {"", 2, "  "}};
  for (const auto& c : cases) {
    VLString s(c.text);
    s.setLength(c.n);
    EXPECT_STREQ(s.text(), c.expected) << c.text << " to " << c.n;
    EXPECT_EQ(s.length(), static_cast<int32_t>(std::strlen(c.expected)));
  }
}

TEST(VLString, RecomputeLengthFollowsTheBuffer) {
  VLString s("abcdef");
  // Writing through text() does not touch the stored length; recomputeLength has to follow such a
  // write.
  s.text()[2] = 0;
  s.recomputeLength();
  EXPECT_EQ(s.length(), 2);
}

// A count of -1 means the whole text, and a size of -1 means no limit on the destination. A size
// includes the terminator, so "hello" with size 4 gives "hel". The smaller of the two limits wins.
TEST(VLString, CopyToStaysInsideTextAndDestination) {
  const VLString s("hello");
  const struct {
    int32_t n;
    int32_t size;
    const char* expected;
  } cases[] = {
      {-1, -1, "hello"}, {2, -1, "he"},  {5, -1, "hello"}, {9, -1, "hello"}, {0, -1, ""},
      {-2, -1, ""},      {-1, 4, "hel"}, {9, 3, "he"},     {2, 9, "he"},     {-1, 1, ""},
  };
  for (const auto& c : cases) {
    char buffer[16];
    // Filling the buffer first makes a missing terminator visible.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(s.copyTo(buffer, c.n, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected) << "n " << c.n << " size " << c.size;
  }
  char untouched[2] = {'#', '#'};
  // With size 0 there is no room even for the terminator, so nothing is written.
  s.copyTo(untouched, -1, 0);
  EXPECT_EQ(untouched[0], '#');
  EXPECT_EQ(s.copyTo(nullptr, -1), nullptr);
}

// A negative start counts as 0 without shortening the count: start -3 with 2 characters gives
// "ab". A start at or past the end gives an empty result, and counts that are too large stop at
// the end.
TEST(VLString, MidLeftAndRightNeverLeaveTheText) {
  const VLString s("abcdef");
  const struct {
    char kind;
    int32_t start;
    int32_t n;
    const char* expected;
  } cases[] = {
      {'m', 1, 3, "bcd"},     {'m', 4, 10, "ef"}, {'m', 6, 1, ""},    {'m', 7, 1, ""},
      {'m', 2, 0, ""},        {'m', 2, -1, ""},   {'m', -3, 2, "ab"}, {'l', 0, 2, "ab"},
      {'l', 0, 99, "abcdef"}, {'l', 0, -5, ""},   {'r', 0, 2, "ef"},  {'r', 0, 6, "abcdef"},
      {'r', 0, 60, "abcdef"}, {'r', 0, 0, ""},    {'r', 0, -1, ""},   {'r', 0, -100, ""},
  };
  for (const auto& c : cases) {
    VLString out("previous");
    if (c.kind == 'm') {
      s.mid(out, c.start, c.n);
    } else if (c.kind == 'l') {
      s.left(out, c.n);
    } else {
      s.right(out, c.n);
    }
    EXPECT_STREQ(out.text(), c.expected) << c.kind << " " << c.start << " " << c.n;
  }
}

// The search goes on behind the inserted text, so "aaa" with "a" replaced by "aa" ends at six
// letters. An empty or null search text changes nothing, and a null replacement deletes the
// matches.
TEST(VLString, ReplaceAllNeverSearchesItsReplacement) {
  const struct {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},   {"abcabc", "bc", "X", "aXaX"}, {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},        {"abc", nullptr, "y", "abc"},  {"", "a", "b", ""},
      {"a-b-c", "-", nullptr, "abc"}, {"xx", "xx", "", ""},          {"abab", "ab", "ba", "baba"},
  };
  for (const auto& c : cases) {
    VLString s(c.text);
    s.replaceAll(c.find, c.replacement);
    EXPECT_STREQ(s.text(), c.expected) << c.text;
    EXPECT_EQ(s.length(), static_cast<int32_t>(std::strlen(c.expected)));
  }
}

TEST(VLString, ArgumentsInsideTheOwnBufferSurviveGrowth) {
  VLString s;
  s.append(std::string(30, 'q').c_str());
  ASSERT_EQ(s.capacity(), 33);
  // Doubling 30 characters outgrows the 33 bytes, so the argument points into a buffer that is
  // being replaced.
  s.append(s.text());
  EXPECT_EQ(std::string(s.text()), std::string(60, 'q'));

  VLString tail;
  tail.append("0123456789012345678901234567890");
  ASSERT_EQ(tail.capacity(), 33);
  tail.append(tail.text() + 20);
  EXPECT_STREQ(tail.text(), "012345678901234567890123456789001234567890");

  VLString shifted("abcdef");
  // Source and destination overlap here, with the text moving two places to the left.
  shifted.assign(shifted.text() + 2);
  EXPECT_STREQ(shifted.text(), "cdef");

  VLString replaced("x.y");
  replaced.replaceAll(".", replaced.text());
  // The replacement is the string itself, "x.y" for the dot: x + x.y + y. The dot it brings in is
  // not replaced again.
  EXPECT_STREQ(replaced.text(), "xx.yy");

  VLString self("abcdef");
  // Source and output are the same object, so the part wanted must be read before the output is
  // overwritten.
  self.mid(self, 1, 3);
  EXPECT_STREQ(self.text(), "bcd");
  self.right(self, 2);
  EXPECT_STREQ(self.text(), "cd");
  self.toHex(self);
  EXPECT_STREQ(self.text(), "6364");
}

// The bytes 0x85 and 0xA0 count as white space next to the ASCII ones, but 0x86 does not.
TEST(VLString, TrimDropsTheLibrarysWhiteSpace) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"  ab c \t", "ab c \t", "  ab c", "ab c"},
      {"\x85x\xA0", "x\xA0", "\x85x", "x"},
      {"\x86x\x86", "\x86x\x86", "\x86x\x86", "\x86x\x86"},
      {" \n\r ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    VLString left(c.text), right(c.text), both(c.text);
    left.trimLeft();
    right.trimRight();
    both.trim();
    EXPECT_STREQ(left.text(), c.left);
    EXPECT_STREQ(right.text(), c.right);
    EXPECT_STREQ(both.text(), c.both);
    EXPECT_EQ(both.length(), static_cast<int32_t>(std::strlen(c.both)));
  }
}

// Only ASCII letters change; bytes from 0x80 up pass through whatever the code page.
TEST(VLString, CaseConversionLeavesHighBytesAlone) {
  VLString lower("AbC\xC8z9");
  lower.toLower();
  EXPECT_STREQ(lower.text(), "abc\xC8z9");
  VLString upper("AbC\xE8z9");
  upper.toUpper();
  EXPECT_STREQ(upper.text(), "ABC\xE8Z9");
}

// Blanks at both ends go, but runs between words stay. Letters inside a word become lower case,
// and a dot gets a blank after it only when text follows directly: "end.start" becomes "End.
// Start", while "trailing." gains none.
TEST(VLString, CapitalizeWordsStartsWordsAfterBlanksAndDots) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"hello world", "Hello World"},
      {"  hELLO   wORLD  ", "Hello   World"},
      {"a b", "A B"},
      {"end.start", "End. Start"},
      {"end. start", "End. Start"},
      {"trailing.", "Trailing."},
      {"x", "X"},
      {"", ""},
      {"\xE8t\xC8", "\xE8t\xC8"},
  };
  for (const auto& c : cases) {
    VLString s(c.text);
    s.capitalizeWords();
    EXPECT_STREQ(s.text(), c.expected) << c.text;
  }
}

TEST(VLString, FindGivesTheFirstPosition) {
  const VLString s("abcabc");
  EXPECT_EQ(s.find("c"), 2);
  EXPECT_EQ(s.find("abc"), 0);
  EXPECT_EQ(s.find("x"), -1);
  EXPECT_EQ(s.find(nullptr), -1);
}

// Results are exactly -1, 0 or 1. Bytes compare as unsigned, so 0xC8 sorts after "a". "B" comes
// before "a" by byte value (0x42 against 0x61) but after it when case is ignored.
TEST(VLString, ComparisonsOrderBytesOrIgnoreAsciiCase) {
  const struct {
    const char* a;
    const char* b;
    int32_t order;
    int32_t orderNoCase;
  } cases[] = {
      {"B", "a", -1, 1},    {"abc", "abc", 0, 0}, {"ABC", "abc", -1, 0}, {"ab", "abc", -1, -1},
      {"abd", "ABC", 1, 1}, {"", "", 0, 0},       {"\xC8", "a", 1, 1},   {"x", "", 1, 1},
  };
  for (const auto& c : cases) {
    const VLString a(c.a);
    const VLString b(c.b);
    EXPECT_EQ(a.compare(&b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(a.compareText(c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(a.equals(b), c.order == 0);
    EXPECT_EQ(a.compareNoCase(c.b), c.orderNoCase) << c.a << " " << c.b;
  }
  const VLString s("abc");
  const VLObject plain;
  // A null or an object that is not a string compares as 0, so this 0 does not mean equal text.
  EXPECT_EQ(s.compare(&plain), 0);
  EXPECT_EQ(s.compare(nullptr), 0);
  EXPECT_EQ(s.compareText(nullptr), 1);
  // Only the first three characters are compared, so the differing fourth does not count.
  EXPECT_EQ(VLString::compareNoCaseN("ABCx", "abcy", 3), 0);
  EXPECT_EQ(VLString::compareNoCaseN("ABCx", "abcy", 4), -1);
  EXPECT_EQ(VLString::compareNoCaseN("A", nullptr, 4), 1);
  EXPECT_EQ(VLString::compareNoCaseN("A", "b", 0), 0);
}

// toInt skips leading blanks, stops at the first character that is no digit and clamps to the
// 32-bit range instead of wrapping.
TEST(VLString, NumberConversions) {
  const struct {
    const char* text;
    int32_t value;
  } ints[] = {{"42", 42}, {"  -17abc", -17},          {"+5", 5},
              {"abc", 0}, {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}};
  for (const auto& c : ints) {
    EXPECT_EQ(VLString(c.text).toInt(), c.value) << c.text;
  }
  // M multiplies by a million and t by a thousand. Other letters are dropped, so "x-1.5ab" gives
  // -1.5, but the e of an exponent is kept.
  const struct {
    const char* text;
    double value;
  } doubles[] = {{"1.5M", 1.5e6}, {"2t", 2000.0}, {"3.25", 3.25}, {"x-1.5ab", -1.5}, {"1e3", 1000.0}, {"", 0.0}};
  for (const auto& c : doubles) {
    EXPECT_DOUBLE_EQ(VLString(c.text).toDouble(), c.value) << c.text;
  }
}

TEST(VLString, ToDoubleFiltersOnlyTheFirst256CharactersIntoItsBuffer) {
  // However many M follow, the factor is applied once.
  EXPECT_DOUBLE_EQ(VLString(("1" + std::string(300, 'M')).c_str()).toDouble(), 1e6);
  // The 256 letters use up everything that is looked at, so the 7 is never reached.
  EXPECT_DOUBLE_EQ(VLString((std::string(256, 'x') + "7").c_str()).toDouble(), 0.0);
  const std::string digits(300, '1');
  EXPECT_DOUBLE_EQ(VLString(digits.c_str()).toDouble(), std::strtod(digits.substr(0, 255).c_str(), nullptr));
}

TEST(VLString, FromIntAndFromShort) {
  VLString s;
  s.fromInt(INT32_MIN);
  EXPECT_STREQ(s.text(), "-2147483648");
  s.fromShort(0xFFFF);
  EXPECT_STREQ(s.text(), "-1");
  // The low 16 bits are read as a signed number: 40000 - 65536 = -25536.
  s.fromShort(40000);
  EXPECT_STREQ(s.text(), "-25536");
  s.fromShort(123);
  EXPECT_STREQ(s.text(), "123");
}

TEST(VLString, ToHexWritesTwoUpperCaseDigitsPerCharacter) {
  VLString out("old");
  // The literal is split because a hex escape takes in every hex digit that follows, and "\xC8A"
  // would be read as one escape. The byte 0xC8 must give two digits, without sign extension.
  VLString(
      "\xC8"
      "A\x0F")
      .toHex(out);
  EXPECT_STREQ(out.text(), "C8410F");
  VLString("").toHex(out);
  EXPECT_STREQ(out.text(), "");
}

TEST(VLString, FormatReplacesTheText) {
  VLString s("old");
  EXPECT_EQ(&s.format("%d-%s-%04X", 5, "x", 0xAB), &s);
  EXPECT_STREQ(s.text(), "5-x-00AB");
  s.format("%s", std::string(3000, 'w').c_str());
  // Formatted text is cut at 2047 characters instead of growing further.
  EXPECT_EQ(s.length(), 2047);
}

TEST(VLString, NewCStringIsAnIndependentCopy) {
  VLString s("copy me");
  char* copy = s.newCString();
  ASSERT_NE(copy, nullptr);
  s.assign("changed");
  EXPECT_STREQ(copy, "copy me");
  // The copy belongs to the caller and goes back through Core::free.
  Core::free(copy);
}

TEST(VLObject, ReferenceCountDeletesAtZero) {
  // The flag lives outside the object, so it can still be read once the object is gone.
  struct Tracked : VLObject {
    explicit Tracked(bool& deleted) : mDeleted(deleted) {}
    ~Tracked() override { mDeleted = true; }
    bool& mDeleted;
  };
  bool deleted = false;
  auto* object = new Tracked(deleted);
  // A new object starts at 0, so the first addRef takes ownership. It has to be on the heap,
  // because the release that returns to 0 deletes it.
  EXPECT_EQ(object->referenceCount(), 0);
  EXPECT_EQ(VLObject::addRef(object), 1);
  EXPECT_EQ(VLObject::addRef(object), 2);
  EXPECT_EQ(VLObject::release(object), 1);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(VLObject::release(object), 0);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(VLObject::addRef(nullptr), 0);
  EXPECT_EQ(VLObject::release(nullptr), 0);

  const VLObject plain;
  EXPECT_EQ(plain.compare(&plain), 0);
  EXPECT_TRUE(VLObject::callMatches(&plain, nullptr));
  EXPECT_FALSE(VLObject::callMatches(nullptr, &plain));
}

}  // namespace
