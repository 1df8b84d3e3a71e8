/*
 * Checks text conversion between UTF-8, UTF-16, UTF-32 and Latin-1, from single code points up to
 * whole strings. The lower tests cover decoding, encoding and measuring; the middle ones drive
 * TextReader and TextWriter, which transcode connects; the last ones use the converters built for
 * whole strings. A common pattern is two passes: a call without an output buffer measures, then a
 * second call writes into a buffer with room for the terminator. Malformed input, a full buffer
 * and the normal end are told apart by status, since a returned 0 can mean several of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vncore/Memory.h"
#include "vncore/TextConvert.h"
#include "vncore/TextReader.h"
#include "vncore/TextWriter.h"
#include "vncore/Utf.h"

namespace {

using Core::TextStatus;

TEST(Utf8Decode, WellFormedAndUndecodableSequences) {
  // A sequence that cannot be decoded yields 0xEE00 plus its first byte and consumes only that
  // byte, so 0xC0 gives 0xEEC0 and decoding can resume at the next one. The failing rows cover
  // overlong forms (C0 80, E0 9F BF, F0 8F BF BF), a surrogate (ED A0 80), a value above 0x10FFFF
  // (F4 90 80 80), a stray continuation byte, a five-byte form and a truncated sequence.
  const struct {
    std::string bytes;
    char32_t codePoint;
    bool ok;
    std::size_t consumed;
  } cases[] = {
      {"A", 'A', true, 1},
      {"\xC3\xA9", 0xE9, true, 2},
      {"\xE2\x82\xAC", 0x20AC, true, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, true, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, true, 4},
      {"\xC0\x80", 0xEEC0, false, 1},
      {"\xED\xA0\x80", 0xEEED, false, 1},
      {"\xF4\x90\x80\x80", 0xEEF4, false, 1},
      {"\xE0\x9F\xBF", 0xEEE0, false, 1},
      {"\xF0\x8F\xBF\xBF", 0xEEF0, false, 1},
      {"\x80", 0xEE80, false, 1},
      {"\xF8\x88\x80\x80\x80", 0xEEF8, false, 1},
      {"\xE2\x82", 0xEEE2, false, 1},
  };
  for (const auto& entry : cases) {
    const char* cursor = entry.bytes.data();
    // Starts as the opposite of the expected answer, so the call has to set it.
    bool ok = !entry.ok;
    EXPECT_EQ(Core::utf8Decode(cursor, entry.bytes.size(), ok), entry.codePoint) << entry.bytes;
    EXPECT_EQ(ok, entry.ok);
    EXPECT_EQ(static_cast<std::size_t>(cursor - entry.bytes.data()), entry.consumed);
    EXPECT_EQ(Core::isLegalUtf8(entry.bytes.data(), entry.bytes.size()), entry.ok);
  }
  const char* cursor = "\xC3\xA9";
  bool ok = true;
  // The second byte is in memory, but the length of 1 excludes it, so the sequence counts as
  // truncated.
  EXPECT_EQ(Core::utf8Decode(cursor, 1, ok), 0xEEC3u);
  EXPECT_FALSE(ok);
  const char* empty = "";
  EXPECT_EQ(Core::utf8Decode(empty, 0, ok), 0xEE00u);
  EXPECT_EQ(*empty, 0);
}

TEST(Utf8Encode, LengthsAndBytes) {
  char buffer[4];
  // The values sit on the edges between encoded lengths: 0x7FF is the last with two bytes, 0x800
  // the first with three, 0x10000 the first with four. 0x110000 lies beyond Unicode and encodes to
  // nothing.
  const struct {
    char32_t codePoint;
    std::string bytes;
  } cases[] = {{0x41, "A"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x110000, ""}};
  for (const auto& entry : cases) {
    EXPECT_EQ(Core::utf8Length(entry.codePoint), entry.bytes.size());
    const std::size_t length = Core::utf8Encode(buffer, entry.codePoint);
    // The length must be passed along, as a four-byte sequence fills the buffer and leaves no room
    // for a terminator.
    EXPECT_EQ(std::string(buffer, length), entry.bytes);
  }
}

TEST(Utf16Decode, PairsAndMalformedSurrogates) {
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  const char16_t* cursor = pair;
  // 0x10000 + (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) = 0x1F600.
  EXPECT_EQ(Core::utf16Decode(cursor, 2), 0x1F600u);
  EXPECT_EQ(cursor, pair + 2);
  cursor = pair;
  // Half a pair gives 0 and leaves the cursor in place. A loop over the text has to stop on 0, or
  // it would never advance.
  EXPECT_EQ(Core::utf16Decode(cursor, 1), 0u);
  EXPECT_EQ(cursor, pair);
  const char16_t lone[] = {0xDC00, 0x41, 0};
  cursor = lone;
  EXPECT_EQ(Core::utf16Decode(cursor, 2), 0u);
  EXPECT_EQ(cursor, lone);
  const char16_t highThenText[] = {0xD800, 0x41, 0};
  cursor = highThenText;
  EXPECT_EQ(Core::utf16Decode(cursor, 2), 0u);
  const char16_t text[] = {0xE9, 0};
  cursor = text;
  EXPECT_EQ(Core::utf16Decode(cursor, 2), 0xE9u);
  // The cursor now stands on the terminator, which also decodes to 0, so the result alone does not
  // separate the end from malformed text.
  EXPECT_EQ(Core::utf16Decode(cursor, 1), 0u);
}

TEST(TextMeasures, StopAtLimitsAndMalformedText) {
  std::size_t characters = 0;
  EXPECT_EQ(Core::utf8Measure("a\xC3\xA9\xE2\x82\xAC", 100, &characters), 6u);
  EXPECT_EQ(characters, 3u);
  // The limit of 5 falls inside the three-byte character, which is then left out whole: 1 + 2 = 3
  // bytes, 2 characters.
  EXPECT_EQ(Core::utf8Measure("a\xC3\xA9\xE2\x82\xAC", 5, &characters), 3u);
  EXPECT_EQ(characters, 2u);
  EXPECT_EQ(Core::utf8Measure("ab\xFFz", 100, &characters), 2u);
  EXPECT_EQ(Core::utf8BytesFor("a\xC3\xA9z", 100, 2), 3u);
  const char16_t wide[] = {'a', 0xD83D, 0xDE00, 0xDC00, 'b', 0};
  // Counts 'a' and the pair, 3 units for 2 characters, and stops at the lone 0xDC00.
  EXPECT_EQ(Core::utf16Measure(wide, 100, &characters), 3u);
  EXPECT_EQ(characters, 2u);
  EXPECT_EQ(Core::utf16Measure(wide, 2, &characters), 1u);
  EXPECT_EQ(Core::utf16UnitsFor(wide, 100, 1), 1u);
  const char32_t full[] = {'a', 'b', 0xD800, 'c', 0};
  bool valid = true;
  EXPECT_EQ(Core::utf32Measure(full, 100, &valid), 2u);
  EXPECT_FALSE(valid);
  // The limit ends the scan before 0xD800 is reached, so valid is set back to true.
  EXPECT_EQ(Core::utf32Measure(full, 1, &valid), 1u);
  EXPECT_TRUE(valid);
}

TEST(TextBulk, CodePointsAndUtf16) {
  const char16_t wide[] = {'a', 0xD83D, 0xDE00, 'b', 0, 'c'};
  char32_t points[8];
  // The zero at index 4 ends the text even though the length is 6, so 'c' is not converted.
  EXPECT_EQ(Core::utf16ToCodePoints(points, 8, wide, 6), 3u);
  EXPECT_EQ(points[1], 0x1F600u);
  EXPECT_EQ(Core::utf16ToCodePoints(nullptr, 0, wide, 6), 3u);
  EXPECT_EQ(Core::utf16ToCodePoints(points, 1, wide, 6), 1u);
  const char32_t source[] = {'a', 0xE9, 0x1F600, 0xD800, 'z'};
  char bytes[8];
  // 1 + 2 + 4 = 7 bytes; the surrogate 0xD800 stops the conversion before 'z'.
  EXPECT_EQ(Core::codePointsToUtf8(nullptr, 0, source, 5), 7u);
  // After 3 bytes only 2 are free, too few for the four-byte character, which is not split.
  EXPECT_EQ(Core::codePointsToUtf8(bytes, 5, source, 5), 3u);
  EXPECT_EQ(std::string(bytes, 3), "a\xC3\xA9");
}

TEST(TextReader, StatusesForEachEncoding) {
  Core::TextReader reader;
  reader.initUtf8("a\xFF", Core::TextReader::UntilTerminator);
  EXPECT_EQ(reader.next(), U'a');
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::InvalidInput);
  // The error is lasting: another call neither skips the bad byte nor changes the status.
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::InvalidInput);

  reader.initLatin1("\xE9x", 1);
  EXPECT_EQ(reader.next(), 0xE9u);
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::EndOfInput);
  // Rewinding returns to the start and also lifts the end state, so reading works again.
  reader.rewind();
  EXPECT_EQ(reader.next(), 0xE9u);

  const char32_t full[] = {'q', 0x110000, 0};
  reader.initUtf32(full, 3);
  EXPECT_EQ(reader.next(), U'q');
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::InvalidInput);

  const char16_t wide[] = {'w', 0, 'x'};
  reader.initUtf16(wide, 3);
  EXPECT_EQ(reader.next(), U'w');
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::Terminator);
  // Reaching the terminator uses up the input: 'x' behind it no longer counts, and the next call
  // reports EndOfInput instead of Terminator.
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::EndOfInput);

  reader.initFromText({"ab", 2});
  EXPECT_TRUE(reader.skipUnit());
  EXPECT_EQ(reader.next(), U'b');
  EXPECT_FALSE(reader.skipUnit());
  EXPECT_EQ(reader.status(), TextStatus::EndOfInput);

  // An unknown encoding falls back to Latin1, and a null source counts as empty despite the length
  // of 10.
  reader.init(nullptr, 10, static_cast<Core::Encoding>(9));
  EXPECT_EQ(reader.encoding(), Core::Encoding::Latin1);
  EXPECT_EQ(reader.next(), 0u);
  EXPECT_EQ(reader.status(), TextStatus::EndOfInput);
}

TEST(TextWriter, ReplacementCapacityAndUnwritableCodePoints) {
  char latin[4];
  Core::TextWriter writer;
  writer.initLatin1(latin, sizeof(latin), '?');
  EXPECT_TRUE(writer.put(0x20AC));
  EXPECT_EQ(latin[0], '?');
  // With a replacement of 0, a character that Latin-1 cannot hold is dropped: put still succeeds,
  // but the length stays 0.
  writer.initLatin1(latin, sizeof(latin), 0);
  EXPECT_TRUE(writer.put(0x20AC));
  EXPECT_EQ(writer.length(), 0u);
  EXPECT_TRUE(writer.put(0xE9));
  EXPECT_EQ(writer.length(), 1u);

  char16_t wide[3];
  writer.initUtf16(wide, 3, 0);
  EXPECT_TRUE(writer.put('a'));
  EXPECT_TRUE(writer.put('b'));
  // The pair needs two units and one is left, so nothing is written, not even the first half.
  EXPECT_FALSE(writer.put(0x10000));
  EXPECT_EQ(writer.status(), TextStatus::OutputFull);
  EXPECT_EQ(writer.length(), 2u);
  // The last free unit takes the terminator; a second one finds no room.
  EXPECT_TRUE(writer.terminate());
  EXPECT_FALSE(writer.terminate());

  writer.initUtf16(wide, 3, 0);
  // Zero, a surrogate and a value above 0x10FFFF are refused without using space. The writer stays
  // usable, and the next character lands at index 0.
  for (char32_t bad : {char32_t{0}, char32_t{0xD800}, char32_t{0x110000}}) {
    EXPECT_FALSE(writer.put(bad));
    EXPECT_EQ(writer.status(), TextStatus::Unwritable);
  }
  EXPECT_TRUE(writer.put(0x1F600));
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  EXPECT_EQ(writer.codePoints(), 1u);
}

TEST(TextWriter, CountingThenAllocating) {
  Core::TextReader reader;
  reader.initUtf8("h\xC3\xA9\xF0\x9F\x98\x80", Core::TextReader::UntilTerminator);
  Core::TextWriter writer;
  writer.initCounting(Core::Encoding::Utf16, 0);
  EXPECT_EQ(Core::transcode(writer, reader), TextStatus::Terminator);
  // One unit each for the first two characters and two for the surrogate pair.
  EXPECT_EQ(writer.length(), 4u);
  // Turns the counting writer into a writing one, sized from the count with room for the
  // terminator, and starts it again at length 0.
  ASSERT_TRUE(writer.allocate(0));
  // The counting pass left the reader at its end; without this the second pass would write
  // nothing.
  reader.rewind();
  EXPECT_EQ(Core::transcode(writer, reader), TextStatus::Terminator);
  EXPECT_TRUE(writer.terminate());
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(writer.buffer())), u"h\u00E9\U0001F600");
  // The allocated buffer belongs to the caller and goes back through Core::free.
  Core::free(writer.buffer());

  writer.initCounting(Core::Encoding::Latin1, 0);
  reader.initUtf8("a\xE2\x82\xAC", Core::TextReader::UntilTerminator);
  Core::transcode(writer, reader);
  EXPECT_EQ(writer.length(), 1u);
  // A replacement changes the measured length: the euro sign now counts as one byte instead of
  // being dropped. Counting and writing therefore need the same replacement.
  writer.initCounting(Core::Encoding::Latin1, '?');
  reader.rewind();
  Core::transcode(writer, reader);
  EXPECT_EQ(writer.length(), 2u);
}

TEST(TextConverters, EachPairMeasuresAndConverts) {
  const char* utf8 = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const char16_t* utf16 = u"h\u00E9\u20AC\U0001F600";
  const char32_t* utf32 = U"h\u00E9\u20AC\U0001F600";
  char16_t wide[16];
  char32_t full[16];
  char bytes[16];

  // The conversions run while this table is built, in row order. The same text takes 1 + 1 + 1 + 2
  // = 5 UTF-16 units, 4 code points or 1 + 2 + 3 + 4 = 10 UTF-8 bytes; the terminator is not
  // counted.
  const struct {
    Core::TextResult measured;
    Core::TextResult converted;
    std::size_t length;
  } cases[] = {
      {Core::utf8ToUtf16(utf8, nullptr, 0), Core::utf8ToUtf16(utf8, wide, 16), 5},
      {Core::utf32ToUtf16(utf32, nullptr, 0), Core::utf32ToUtf16(utf32, wide, 16), 5},
      {Core::utf8ToUtf32(utf8, nullptr, 0), Core::utf8ToUtf32(utf8, full, 16), 4},
      {Core::utf16ToUtf32(utf16, nullptr, 0), Core::utf16ToUtf32(utf16, full, 16), 4},
      {Core::utf16ToUtf8(utf16, nullptr, 0), Core::utf16ToUtf8(utf16, bytes, 16), 10},
      {Core::utf32ToUtf8(utf32, nullptr, 0), Core::utf32ToUtf8(utf32, bytes, 16), 10},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(entry.measured.length, entry.length);
    // A null buffer of size 0 is a request to measure and reports Ok, not OutputFull.
    EXPECT_EQ(entry.measured.status, TextStatus::Ok);
    EXPECT_EQ(entry.converted.length, entry.length);
    EXPECT_EQ(entry.converted.status, TextStatus::Ok);
  }
  EXPECT_EQ(std::string(bytes), utf8);
  EXPECT_EQ(std::u32string(full), utf32);
  EXPECT_EQ(Core::utf8ToUtf16("\xF0\x9F\x98\x80", nullptr, 0).length, 2u);
  EXPECT_EQ(Core::utf16ToUtf8(u"\u00E9", nullptr, 0).length, 2u);
}

TEST(TextConverters, TruncationIsReported) {
  char16_t wide[4] = {1, 1, 1, 1};
  Core::TextResult result = Core::utf8ToUtf16("abc", wide, 4);
  EXPECT_EQ(result.status, TextStatus::Ok);
  EXPECT_EQ(wide[3], 0);

  result = Core::utf8ToUtf16("abcd", wide, 4);
  EXPECT_EQ(result.status, TextStatus::OutputFull);
  // The four characters fit but the terminator does not. A length equal to the capacity therefore
  // means that the buffer is not terminated.
  EXPECT_EQ(result.length, 4u);

  wide[3] = 1;
  result = Core::utf8ToUtf16("ab\xF0\x9F\x98\x80", wide, 3);
  EXPECT_EQ(result.status, TextStatus::OutputFull);
  // One unit is left after "ab", too little for the pair, so the output ends at a whole character
  // and the terminator takes that unit.
  EXPECT_EQ(result.length, 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");

  char bytes[4];
  result = Core::utf32ToUtf8(U"a\u20AC", bytes, 3);
  EXPECT_EQ(result.status, TextStatus::OutputFull);
  EXPECT_EQ(result.length, 1u);
  EXPECT_STREQ(bytes, "a");
}

TEST(TextConverters, InvalidInputIsAnErrorNotTheEnd) {
  char16_t wide[8];
  Core::TextResult result = Core::utf8ToUtf16("ab\xC0\x80z", wide, 8);
  // C0 80 is an overlong form of zero. It is reported as an error, and what came before it is kept
  // and terminated.
  EXPECT_EQ(result.status, TextStatus::InvalidInput);
  EXPECT_EQ(result.length, 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  EXPECT_EQ(Core::utf8ToUtf16("ab\xC0\x80z", nullptr, 0).status, TextStatus::InvalidInput);

  const char16_t lone[] = {'a', 0xDC00, 0};
  EXPECT_EQ(Core::utf16ToUtf8(lone, nullptr, 0).status, TextStatus::InvalidInput);
  const char32_t surrogate[] = {'a', 0xD800, 0};
  EXPECT_EQ(Core::utf32ToUtf16(surrogate, nullptr, 0).status, TextStatus::InvalidInput);
  // The duplicating functions return null for malformed input instead of a partial string.
  EXPECT_EQ(Core::dupUtf8ToUtf16("ab\xFF"), nullptr);
  EXPECT_EQ(Core::dupUtf16ToUtf8(lone), nullptr);
}

TEST(TextConverters, DuplicatesAreTerminated) {
  // Each string returned by a dup function is owned by the caller and released with Core::free.
  char16_t* wide = Core::dupUtf8ToUtf16("\xF0\x9F\x98\x80");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], 0xD83D);
  EXPECT_EQ(wide[1], 0xDE00);
  EXPECT_EQ(wide[2], 0);
  Core::free(wide);
  char* bytes = Core::dupUtf16ToUtf8(u"\u00E9");
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(bytes, "\xC3\xA9");
  Core::free(bytes);
  char32_t* full = Core::dupUtf16ToUtf32(u"ok");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(std::u32string(full), U"ok");
  Core::free(full);
  char16_t* fromFull = Core::dupUtf32ToUtf16(U"\U00010000");
  ASSERT_NE(fromFull, nullptr);
  EXPECT_EQ(std::u16string(fromFull), u"\U00010000");
  Core::free(fromFull);
  char32_t* fromBytes = Core::dupUtf8ToUtf32("x");
  ASSERT_NE(fromBytes, nullptr);
  Core::free(fromBytes);
  char* fromFullToBytes = Core::dupUtf32ToUtf8(U"y");
  ASSERT_NE(fromFullToBytes, nullptr);
  Core::free(fromFullToBytes);
  // Empty and null text both give null, so a null result does not by itself mean malformed input
  // or a failed allocation.
  EXPECT_EQ(Core::dupUtf8ToUtf16(""), nullptr);
  EXPECT_EQ(Core::dupUtf8ToUtf16(nullptr), nullptr);
}

TEST(TextConverters, RoundTripOfEveryScalarValue) {
  std::u32string all;
  // Starts at 1 because a zero would end the string, and skips the surrogates, which are not
  // scalar values.
  for (char32_t codePoint = 1; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint < 0xD800 || codePoint > 0xDFFF) {
      all.push_back(codePoint);
    }
  }
  const Core::TextResult bytes = Core::utf32ToUtf8(all.c_str(), nullptr, 0);
  ASSERT_EQ(bytes.status, TextStatus::Ok);
  // The measured length leaves out the terminator, hence the extra element here and in the buffers
  // below.
  std::vector<char> utf8(bytes.length + 1);
  ASSERT_EQ(Core::utf32ToUtf8(all.c_str(), utf8.data(), utf8.size()).status, TextStatus::Ok);
  std::vector<char16_t> utf16(Core::utf8ToUtf16(utf8.data(), nullptr, 0).length + 1);
  ASSERT_EQ(Core::utf8ToUtf16(utf8.data(), utf16.data(), utf16.size()).status, TextStatus::Ok);
  std::vector<char32_t> back(all.size() + 1);
  ASSERT_EQ(Core::utf16ToUtf32(utf16.data(), back.data(), back.size()).status, TextStatus::Ok);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of more than a million
  // characters.
  EXPECT_TRUE(std::u32string(back.data()) == all);
}

}  // namespace
