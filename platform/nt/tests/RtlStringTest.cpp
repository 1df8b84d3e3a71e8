/*
 * Runs the counted-string routines over small tables of cases and checks the status, text and byte
 * counts they leave. The wide tests use storage pre-filled with a marker, so that a terminator
 * that was written can be told from one that was not. Lengths and capacities are in bytes, two to
 * a wide character. The allocating conversion also depends on the current driver, to which its
 * pool is charged, and on the IRQL.
 */
#include "nt/RtlString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nt/DriverContext.h"
#include "nt/Irql.h"
#include "nt/PoolAccounting.h"

namespace {

constexpr WCHAR kUntouched = 0xAAAA;

// A UNICODE_STRING over a buffer of 16 WCHARs marked kUntouched, holding text, with the given capacity in bytes.
struct WideBuffer {
  // The capacity just sets MaximumLength; the storage stays 16 WCHARs, so a write past a capacity
  // of 4 lands in owned memory where the test can see it. string points into buffer, so a copied
  // WideBuffer would refer to the original's storage.
  explicit WideBuffer(USHORT capacity, std::u16string_view text = u"") {
    buffer.assign(16, kUntouched);
    text.copy(buffer.data(), text.size());
    string = {static_cast<USHORT>(text.size() * 2), capacity, buffer.data()};
  }
  std::u16string text() const { return std::u16string(buffer.data(), string.Length / 2); }
  // At a Length of 4 this is index 2: 0 if a terminator was stored, kUntouched if not. A Length of
  // 32 would read past buffer.
  WCHAR after() const { return buffer[string.Length / 2]; }

  std::vector<WCHAR> buffer;
  UNICODE_STRING string;
};

TEST(RtlString, InitCountsTheTextAndItsTerminator) {
  UNICODE_STRING wide;
  RtlInitUnicodeString(&wide, u"abc");
  EXPECT_EQ(wide.Length, 6);
  EXPECT_EQ(wide.MaximumLength, 8);
  RtlInitUnicodeString(&wide, u"");
  EXPECT_EQ(wide.Length, 0);
  EXPECT_EQ(wide.MaximumLength, 2);
  // A null source differs from an empty one: the empty text still counts 2 bytes for its
  // terminator, null counts none and has no buffer.
  RtlInitUnicodeString(&wide, nullptr);
  EXPECT_EQ(wide.Length, 0);
  EXPECT_EQ(wide.MaximumLength, 0);
  EXPECT_EQ(wide.Buffer, nullptr);
  // 40000 characters need 80000 bytes, more than a USHORT holds. Length stops at 0xFFFC, or 32766
  // characters, so that the terminator's two bytes bring MaximumLength to 0xFFFE, the largest even
  // USHORT.
  const std::u16string longText(40000, u'x');
  RtlInitUnicodeString(&wide, longText.c_str());
  EXPECT_EQ(wide.Length, 0xFFFC);
  EXPECT_EQ(wide.MaximumLength, 0xFFFE);

  ANSI_STRING narrow;
  RtlInitAnsiString(&narrow, "abc");
  EXPECT_EQ(narrow.Length, 3);
  EXPECT_EQ(narrow.MaximumLength, 4);
  const std::string longNarrow(70000, 'x');
  RtlInitAnsiString(&narrow, longNarrow.c_str());
  EXPECT_EQ(narrow.Length, 0xFFFE);
  EXPECT_EQ(narrow.MaximumLength, 0xFFFF);
  RtlInitAnsiString(&narrow, nullptr);
  EXPECT_EQ(narrow.MaximumLength, 0);
}

TEST(RtlString, CopyTakesWhatFits) {
  struct Case {
    const char* name;
    USHORT capacity;
    const char16_t* source;
    std::u16string expected;
    bool terminated;
  };
  // A terminator is stored when there is room and left out otherwise: 6 bytes hold the three
  // characters of abc alone. A capacity of 5 gives two whole characters, the odd byte staying
  // unused.
  const Case cases[] = {
      {"fits", 16, u"abc", u"abc", true},        {"exact fit", 6, u"abc", u"abc", false},
      {"does not fit", 4, u"abc", u"ab", false}, {"odd capacity", 5, u"abc", u"ab", false},
      {"null source", 16, nullptr, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideBuffer destination(c.capacity, u"zz");
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, c.source);
    RtlCopyUnicodeString(&destination.string, c.source != nullptr ? &source : nullptr);
    EXPECT_EQ(destination.text(), c.expected);
    if (c.source != nullptr) {
      EXPECT_EQ(destination.after() == 0, c.terminated);
    }
  }
}

TEST(RtlString, AppendStoresTheWholeSourceOrNothing) {
  struct Case {
    const char* name;
    USHORT capacity;
    const char16_t* source;
    NTSTATUS status;
    std::u16string expected;
    bool terminated;
  };
  // The destination starts with ab, 4 bytes, so adding cd needs 8: capacity 8 takes it without a
  // terminator, capacity 6 leaves the text as it was. Adding nothing succeeds even on a full
  // string, as at capacity 4.
  const Case cases[] = {
      {"fits", 16, u"cd", STATUS_SUCCESS, u"abcd", true},
      {"exact fit", 8, u"cd", STATUS_SUCCESS, u"abcd", false},
      {"does not fit", 6, u"cd", STATUS_BUFFER_TOO_SMALL, u"ab", false},
      {"empty source", 4, u"", STATUS_SUCCESS, u"ab", false},
      {"null source", 16, nullptr, STATUS_SUCCESS, u"ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideBuffer text(c.capacity, u"ab");
    EXPECT_EQ(RtlAppendUnicodeToString(&text.string, c.source), c.status);
    EXPECT_EQ(text.text(), c.expected);
    EXPECT_EQ(text.after() == 0, c.terminated);

    WideBuffer counted(c.capacity, u"ab");
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, c.source);
    EXPECT_EQ(RtlAppendUnicodeStringToString(&counted.string, c.source != nullptr ? &source : nullptr), c.status);
    EXPECT_EQ(counted.text(), c.expected);
    EXPECT_EQ(counted.after() == 0, c.terminated);
  }
  EXPECT_EQ(RtlAppendUnicodeToString(nullptr, u"x"), STATUS_INVALID_PARAMETER);
}

TEST(RtlString, IntegerToUnicodeStringReplacesTheTextWhenDigitsAndTerminatorFit) {
  struct Case {
    ULONG value;
    ULONG base;
    USHORT capacity;
    NTSTATUS status;
    std::u16string expected;
  };
  // Unlike in copy and append, the terminator must fit: 12345 would fill its 10 bytes exactly and
  // is refused. 4294967295 needs ten digits and a terminator, 22 bytes, so 21 fail. Base 0 works
  // as 10, and base 3 is refused.
  const Case cases[] = {
      {1234, 10, 32, STATUS_SUCCESS, u"1234"},
      {1234, 0, 32, STATUS_SUCCESS, u"1234"},
      {0, 10, 4, STATUS_SUCCESS, u"0"},
      {255, 16, 32, STATUS_SUCCESS, u"FF"},
      {5, 2, 32, STATUS_SUCCESS, u"101"},
      {8, 8, 32, STATUS_SUCCESS, u"10"},
      {4294967295u, 10, 22, STATUS_SUCCESS, u"4294967295"},
      {4294967295u, 10, 21, STATUS_BUFFER_OVERFLOW, u"old"},
      {12345, 10, 10, STATUS_BUFFER_OVERFLOW, u"old"},
      {1, 3, 32, STATUS_INVALID_PARAMETER, u"old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WideBuffer text(c.capacity, u"old");
    EXPECT_EQ(RtlIntegerToUnicodeString(c.value, c.base, &text.string), c.status);
    EXPECT_EQ(text.text(), c.expected);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(text.after(), 0);
    }
  }
}

TEST(RtlString, ToAnsiConvertsWholeCharactersIntoTheBuffer) {
  struct Case {
    const char* name;
    const char16_t* source;
    USHORT capacity;
    NTSTATUS status;
    std::string expected;
  };
  // The output is UTF-8, where the character 00E9 becomes C3 A9. Beside a and the terminator,
  // capacity 3 leaves one byte, so that character is dropped whole rather than split. Truncated
  // output is still terminated, except at capacity 0, where nothing is written.
  const Case cases[] = {
      {"fits", u"abc", 16, STATUS_SUCCESS, "abc"},
      {"exact fit", u"abc", 4, STATUS_SUCCESS, "abc"},
      {"does not fit", u"abcdef", 5, STATUS_BUFFER_OVERFLOW, "abcd"},
      {"two-byte character does not fit", u"a\u00e9", 3, STATUS_BUFFER_OVERFLOW, "a"},
      {"two-byte character fits", u"a\u00e9", 4, STATUS_SUCCESS, "a\xC3\xA9"},
      {"no room at all", u"abc", 0, STATUS_BUFFER_OVERFLOW, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[16] = "untouched";
    ANSI_STRING destination{0, c.capacity, buffer};
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, c.source);
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&destination, &source, FALSE), c.status);
    if (c.capacity > 0) {
      EXPECT_EQ(std::string(buffer), c.expected);
      EXPECT_EQ(destination.Length, c.expected.size());
    } else {
      EXPECT_EQ(std::string(buffer), "untouched");
    }
  }
  ANSI_STRING destination{};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&destination, nullptr, FALSE), STATUS_INVALID_PARAMETER);
}

TEST(RtlString, ToAnsiAllocatesPagedPoolOfTheCallingDriver) {
  const nt::DriverId driver = nt::registerDriver("ansi test", nullptr);
  nt::DriverScope scope(driver);
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, u"Tarvik \u00e9");
  ANSI_STRING converted{};
  // TRUE makes the routine allocate the buffer, which the caller gives back with
  // RtlFreeAnsiString. The eight characters take 9 bytes, the last one needing two, and
  // MaximumLength adds the terminator.
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&converted, &source, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::string(converted.Buffer), "Tarvik \xC3\xA9");
  EXPECT_EQ(converted.Length, 9);
  EXPECT_EQ(converted.MaximumLength, 10);
  EXPECT_EQ(nt::poolUsage(driver).blocks, 1u);
  RtlFreeAnsiString(&converted);
  EXPECT_EQ(converted.Buffer, nullptr);
  EXPECT_EQ(converted.MaximumLength, 0);
  EXPECT_EQ(nt::poolUsage(driver).blocks, 0u);

  nt::failNextPoolAllocations(1);
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&converted, &source, TRUE), STATUS_NO_MEMORY);
}

TEST(RtlStringDeathTest, AllocatingConversionAboveApcLevelStops) {
  // The statement runs in a child process, so the raised IRQL does not carry over to later tests.
  EXPECT_DEATH(
      {
        UNICODE_STRING source;
        RtlInitUnicodeString(&source, u"x");
        ANSI_STRING converted;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        RtlUnicodeStringToAnsiString(&converted, &source, TRUE);
      },
      "BAD_POOL_CALLER.*allocating paged pool at DISPATCH_LEVEL.*service: RtlUnicodeStringToAnsiString");
}

TEST(RtlString, CompareAndEqual) {
  UNICODE_STRING upper;
  UNICODE_STRING lower;
  UNICODE_STRING shorter;
  RtlInitUnicodeString(&upper, u"\\ASIO");
  RtlInitUnicodeString(&lower, u"\\asio");
  RtlInitUnicodeString(&shorter, u"\\as");
  EXPECT_FALSE(RtlEqualUnicodeString(&upper, &lower, FALSE));
  EXPECT_TRUE(RtlEqualUnicodeString(&upper, &lower, TRUE));
  EXPECT_TRUE(RtlEqualUnicodeString(&lower, &lower, FALSE));
  // Without case folding the code units decide: A is 0x41 and a is 0x61, so the upper-case string
  // sorts first. A string sorts after its own prefix.
  EXPECT_LT(RtlCompareUnicodeString(&upper, &lower, FALSE), 0);
  EXPECT_EQ(RtlCompareUnicodeString(&upper, &lower, TRUE), 0);
  EXPECT_GT(RtlCompareUnicodeString(&lower, &shorter, FALSE), 0);
  EXPECT_FALSE(RtlEqualUnicodeString(&lower, &shorter, FALSE));
}

}  // namespace
