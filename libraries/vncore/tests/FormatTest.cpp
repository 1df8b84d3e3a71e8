/*
 * Pins down the output of Core's own printf-style engine, including where it departs from the
 * standard one. A format call parses the text and writes to a Sink, which either fills a fixed
 * buffer or hands pieces to a callback whenever its buffer is full. The string cases go through
 * the fixed sink by way of vsnprintf; the later tests set up sinks directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vncore/Format.h"

namespace {

// Builds the string from the returned length, which matches the stored text as long as the output
// stays below 600 characters. The longest cases, 512 and 302 characters, fit.
std::string formatted(const char* format, ...) {
  char buffer[600];
  va_list args;
  va_start(args, format);
  const std::size_t length = Core::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return std::string(buffer, length);
}

struct FormatCase {
  std::string actual;
  std::string expected;
};

// The %c argument 0x142 is cut to its low byte, 'B'. Unsigned short forms are narrowed, so %hu
// turns 70000 into 70000 - 65536 = 4464 and %hhu turns 300 into 44, but %hd and %hhd print the
// value in full.
TEST(FormatEngine, ConversionsFlagsWidthAndPrecision) {
  const void* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x12AB));
  // Pointers print as upper-case digits at full pointer width, without a prefix, for both %p and
  // %P.
  const std::string pointerDigits = sizeof(void*) == 8 ? "00000000000012AB" : "000012AB";
  // Cases that differ from the usual printf: a negative * width gives no left alignment and no
  // padding, a precision of 600 is capped at 512 digits, and the zero flag also pads %c and %s. An
  // unknown conversion ends the output there, dropping the text after it. A precision switches
  // zero padding off for integers, so %08.3d gives spaces before 007.
  const std::vector<FormatCase> cases = {
      {formatted("%5d", 42), "   42"},
      {formatted("%-5d|", 42), "42   |"},
      {formatted("%05d", -42), "-0042"},
      {formatted("%+d", 5), "+5"},
      {formatted("% d", 5), " 5"},
      {formatted("%+ d", 5), "+5"},
      {formatted("%.3d", 7), "007"},
      {formatted("%.0d", 0), ""},
      {formatted("[%5.0d]", 0), "[     ]"},
      {formatted("%08.3d", 7), "     007"},
      {formatted("%-05d|", 3), "3    |"},
      {formatted("%d", INT32_MIN), "-2147483648"},
      {formatted("%i", 2147483647), "2147483647"},
      {formatted("%#x", 255), "0xff"},
      {formatted("%#X", 255), "0XFF"},
      {formatted("%#x", 0), "0"},
      {formatted("%#o", 8), "010"},
      {formatted("%#o", 0), "0"},
      {formatted("%#.3o", 8), "010"},
      {formatted("%#08x", 255), "0x0000ff"},
      {formatted("%#8x|", 255), "    0xff|"},
      {formatted("%X", 0xABC), "ABC"},
      {formatted("%x", 0xABCu), "abc"},
      {formatted("%o", 8), "10"},
      {formatted("%u", 4294967295u), "4294967295"},
      {formatted("%hhu", 300), "44"},
      {formatted("%hu", 70000), "4464"},
      {formatted("%hd", 70000), "70000"},
      {formatted("%hhd", 300), "300"},
      {formatted("%lu", 4294967295u), "4294967295"},
      {formatted("%lld", -9000000000LL), "-9000000000"},
      {formatted("%llX", 0x123456789ABCDEFULL), "123456789ABCDEF"},
      {formatted("%llu", 18446744073709551615ULL), "18446744073709551615"},
      {formatted("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
      {formatted("%*d|", -4, 1), "1|"},
      {formatted("%.*d", 4, 9), "0009"},
      {formatted("%.*d", -1, 9), "9"},
      {formatted("%.600d", 1).size() == 512 ? "capped" : "uncapped", "capped"},
      {formatted("%p", pointer), pointerDigits},
      {formatted("%P", pointer), pointerDigits},
      {formatted("%c%c", 'a', 0x142), "aB"},
      {formatted("%3c|%-3c|%03c", 'x', 'y', 'z'), "  x|y  |00z"},
      {formatted("%s", static_cast<const char*>(nullptr)), "(null)"},
      {formatted("%.2s", "abc"), "ab"},
      {formatted("%-4s|", "ab"), "ab  |"},
      {formatted("%04s", "ab"), "00ab"},
      {formatted("%4s", "abcdef"), "abcdef"},
      {formatted("100%%"), "100%"},
      {formatted("abc%qdef", 1), "abc"},
      {formatted("abc%I64d", 1LL), "abc"},
      {formatted("tail%"), "tail"},
      {formatted("%-+05d|", 7), "+7   |"},
  };
  for (const FormatCase& entry : cases) {
    EXPECT_EQ(entry.actual, entry.expected);
  }
}

// The argument after each sized one shows that the modifier took the right number of bytes; with a
// wrong width the following value would be read from the wrong place.
TEST(FormatEngine, SizeModifiersFollowThePointerWidth) {
  const std::string allOnes = sizeof(void*) == 8 ? "ffffffffffffffff" : "ffffffff";
  EXPECT_EQ(formatted("%zx %s", SIZE_MAX, "next"), allOnes + " next");
  EXPECT_EQ(formatted("%Ix %s", SIZE_MAX, "next"), allOnes + " next");
  EXPECT_EQ(formatted("%td %s", static_cast<std::ptrdiff_t>(-3), "next"), "-3 next");
  EXPECT_EQ(formatted("%zd %d", static_cast<std::ptrdiff_t>(-5), 6), "-5 6");
  EXPECT_EQ(formatted("%Iu|%u", static_cast<std::size_t>(77), 8u), "77|8");
}

TEST(FormatEngine, FloatsGoThroughTheRuntime) {
  EXPECT_EQ(formatted("%.2f|%e", 3.14159, 1000.0), "3.14|1.000000e+03");
  EXPECT_EQ(formatted("%8.3f|%-8.1f|", 2.5, 2.5), "   2.500|2.5     |");
  EXPECT_EQ(formatted("%*.*f|%d", 7, 2, 1.5, 4), "   1.50|4");
  EXPECT_EQ(formatted("%lf %s", 0.5, "x"), "0.500000 x");
  // One digit, the point and 300 decimals make 302 characters.
  EXPECT_EQ(formatted("%.300f", 1.0).size(), 302u);
}

// The limit holds for the conversion as written, however short the flags, width and precision it gives are.
TEST(FormatEngine, AFloatConversionOf64CharactersOrMoreWritesNothing) {
  struct Case {
    std::string conversion;
    std::string expected;
  };
  // Both helpers build a conversion of exactly the given length, counting the percent sign and the
  // final letter. The fixed part of the first is five characters, of the second four.
  const auto zeroFlags = [](std::size_t length) { return "%" + std::string(length - 5, '0') + "8.2f"; };
  const auto precisionZeros = [](std::size_t length) { return "%." + std::string(length - 4, '0') + "2f"; };
  const Case cases[] = {
      {zeroFlags(63), "00001.50|4"},  {zeroFlags(64), "|4"},      {zeroFlags(200), "|4"},
      {precisionZeros(63), "1.50|4"}, {precisionZeros(64), "|4"},
  };
  for (const Case& c : cases) {
    // The trailing %d shows that a refused conversion drops its own output but not the rest of the
    // format.
    EXPECT_EQ(formatted((c.conversion + "|%d").c_str(), 1.5, 4), c.expected) << c.conversion.size() << " characters";
  }
}

// When the text is cut, the result is the buffer size: ten characters into 8 bytes store seven and
// return 8. A result below the size thus means that the text fit. With size 0 nothing is stored
// and the full length is returned.
TEST(FormatEngine, FixedSinkTruncatesAndTerminates) {
  char buffer[8];
  EXPECT_EQ(Core::snprintf(buffer, sizeof(buffer), "%s", "0123456789"), 8u);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(Core::snprintf(buffer, sizeof(buffer), "%s", "abcde"), 5u);
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(Core::snprintf(buffer, sizeof(buffer), "%s", "abcdefg"), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(Core::snprintf(nullptr, 0, "%d-%s", 123, "abc"), 7u);
  EXPECT_EQ(Core::snprintf(buffer, 0, "%d", 1), 1u);
  EXPECT_EQ(Core::snprintf(buffer, sizeof(buffer), nullptr), 0u);
  EXPECT_STREQ(buffer, "");
}

// %n stores the characters the sink has counted so far, also with the ll modifier, and skips a
// null pointer. In a 4-byte buffer the count stops at 4, although six characters came before it.
TEST(FormatEngine, PercentNStoresTheSinkCount) {
  std::int32_t count = -1;
  EXPECT_EQ(formatted("abc%n|", &count), "abc|");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(formatted("ab%lln%n", &count, static_cast<std::int32_t*>(nullptr)), "ab");
  EXPECT_EQ(count, 2);
  char small[4];
  Core::snprintf(small, sizeof(small), "abcdef%n", &count);
  EXPECT_EQ(count, 4);
}

struct Collected {
  std::vector<std::string> pieces;
};

// Copies the piece at once, since the sink fills the same buffer again after the call.
void collect(char* buffer, std::size_t length, void* userData) {
  static_cast<Collected*>(userData)->pieces.emplace_back(buffer, length);
}

// The output "abcdef    7" is cut wherever the 4-byte buffer fills, regardless of conversions, and
// the remainder follows at the end.
TEST(FormatEngine, CallbackSinkHandsOverFullBuffers) {
  Collected collected;
  char buffer[5];
  Core::Sink sink;
  sink.initCallback(buffer, 4, collect, &collected);
  EXPECT_EQ(Core::format(sink, "%s%5d", "abcdef", 7), 11u);
  EXPECT_EQ(collected.pieces, (std::vector<std::string>{"abcd", "ef  ", "  7"}));

  collected.pieces.clear();
  // Without a buffer from the caller, the sink delivers pieces of up to 63 characters, so 70
  // become 63 and 7.
  sink.initCallback(nullptr, 0, collect, &collected);
  EXPECT_EQ(Core::format(sink, "%070d", 1), 70u);
  ASSERT_EQ(collected.pieces.size(), 2u);
  EXPECT_EQ(collected.pieces[0].size(), 63u);
  EXPECT_EQ(collected.pieces[1], "0000001");
}

// Using a sink directly takes reset before the first write and finish after the last. flush
// delivers a partial buffer but keeps the running count, so finish reports 3 after pieces of 2 and
// 1.
TEST(FormatEngine, CallbackSinkFlushHandsOverAtOnce) {
  Collected collected;
  char buffer[16];
  Core::Sink sink;
  sink.initCallback(buffer, sizeof(buffer), collect, &collected);
  sink.reset();
  sink.write("ab", 2);
  sink.flush();
  EXPECT_EQ(collected.pieces, (std::vector<std::string>{"ab"}));
  sink.putc('c');
  EXPECT_EQ(sink.count(), 3u);
  EXPECT_EQ(sink.finish(), 3u);
  EXPECT_EQ(collected.pieces, (std::vector<std::string>{"ab", "c"}));
}

// A radix of 99 is lowered to 36, where 35 is 'z', and 0 is raised to 2, where 5 is 101. The last
// call prints plain 5: a '-' in mSign adds no sign to a positive value.
TEST(FormatEngine, FormatIntegerClampsTheRadix) {
  char buffer[80];
  Core::Sink sink;
  sink.initFixed(buffer, sizeof(buffer));
  sink.reset();
  Core::formatInteger(sink, Core::IntegerConversion{.mValue = 35, .mRadix = 99, .mbUnsigned = true});
  Core::formatInteger(sink, Core::IntegerConversion{.mValue = 5, .mRadix = 0, .mbUnsigned = true});
  Core::formatInteger(sink, Core::IntegerConversion{.mValue = 5, .mRadix = 16, .mSign = '-'});
  sink.finish();
  EXPECT_STREQ(buffer, "z1015");
}

}  // namespace
