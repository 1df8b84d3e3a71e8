/*
 * Checks DbgPrint by what reaches the log sink. The first test runs a table of formats, clearing
 * the sink before each and comparing the single piece that arrives; the second prints one long
 * text.
 */
#include "nt/DbgPrint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "machine/LogSink.h"
#include "nt/RtlString.h"

namespace {

TEST(DbgPrint, FormatsWithTheKernelsConventionsIntoOnePieceEach) {
  UNICODE_STRING counted;
  RtlInitUnicodeString(&counted, u"counted text");
  // Length is in bytes, so this leaves 7 units, "counted"; %wZ must stop there although the buffer
  // goes on. The ANSI string below is cut to 6 bytes in the same way.
  counted.Length = 7 * 2;
  char narrowText[] = "narrow text";
  ANSI_STRING narrow{6, sizeof narrowText, narrowText};
  int untouched = 77;
  // Pointers print with two digits per byte: where they have 8 bytes, that is 12 zeros before
  // 12AB.
  const std::string pointer = std::string(2 * sizeof(void*) - 4, '0') + "12AB";

  struct Case {
    std::function<void()> print;
    std::string expected;
  };
  // The length modifiers narrow their arguments: %hd prints 70000 as 70000 - 65536 = 4464, and
  // %hhu prints 300 as 300 - 256 = 44. An unknown conversion such as %y and a lone percent sign at
  // the end come out as they stand.
  const Case cases[] = {
      {[] { DbgPrint("%s %d %u %x %X %o\n", "text", -5, 7u, 255u, 255u, 8u); }, "text -5 7 ff FF 10\n"},
      {[] { DbgPrint("%lu %ld %lx", ULONG{4000000000u}, LONG{-2}, ULONG{0xABCDEF}); }, "4000000000 -2 abcdef"},
      {[] { DbgPrint("%I64d %llu %I64X", LONGLONG{-1234567890123}, ULONGLONG{18446744073709551615u}, ULONG64{0xFF}); },
       "-1234567890123 18446744073709551615 FF"},
      {[] { DbgPrint("%Iu %zu", SIZE_T{12}, SIZE_T{34}); }, "12 34"},
      {[] { DbgPrint("%ws|%S|%ls|%hs", u"wide", u"caps", u"long", "short"); }, "wide|caps|long|short"},
      {[&] { DbgPrint("[%wZ] [%Z]", &counted, &narrow); }, "[counted] [narrow]"},
      {[] { DbgPrint("%wc%C%c", u'\u00e9', u'x', 'y'); }, "\xC3\xA9xy"},
      {[] { DbgPrint("%-6s|%6s|%.2s|%-4ws|", "ab", "ab", "abc", u"w"); }, "ab    |    ab|ab|w   |"},
      {[] { DbgPrint("%05d|%+d|%*d|%-*d|", 42, 3, 4, 7, 3, 1); }, "00042|+3|   7|1  |"},
      {[] { DbgPrint("%p", reinterpret_cast<void*>(0x12AB)); }, pointer},
      {[] { DbgPrint("%.3f %hd %hhu", 3.14159, 70000, 300); }, "3.142 4464 44"},
      {[&] { DbgPrint("a%nb", &untouched); }, "ab"},
      {[] {
         DbgPrint("%ws %s %wZ", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr),
                  static_cast<const UNICODE_STRING*>(nullptr));
       },
       "(null) (null) (null)"},
      {[] { DbgPrint("100%% %y %"); }, "100% %y %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The sink is one shared instance, so earlier output would otherwise be counted as pieces of
    // this case.
    machine::LogSink::instance().clear();
    c.print();
    const std::vector<std::string> pieces = machine::LogSink::instance().pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], c.expected);
  }
  // The %n case must neither print anything nor store a count through its pointer.
  EXPECT_EQ(untouched, 77);
}

TEST(DbgPrint, LongTextIsNotCut) {
  machine::LogSink::instance().clear();
  const std::string text(3000, 'x');
  EXPECT_EQ(DbgPrint("%s", text.c_str()), 0u);
  EXPECT_EQ(machine::LogSink::instance().text(), text);
}

}  // namespace
