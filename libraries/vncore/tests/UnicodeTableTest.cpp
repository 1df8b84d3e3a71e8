/*
 * Checks the Unicode character table and the functions that look things up in it, both before and
 * after the start of the table has been measured for direct indexing. One list of expected facts
 * serves both states, so a search and an indexed access have to give the same answers. The
 * measured count is state of the whole process that stays set once uniCharInfoInit has run. The
 * test of the state before init therefore skips itself when another test came first, while the
 * others call init themselves if they depend on it.
 */
#include "vncore/UnicodeTable.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/LogSink.h"

namespace {

using namespace Core;

// One past the last code point, 0x10FFFF, so loops use it as an exclusive end.
constexpr ULONG codeSpaceEnd = 0x110000;

// One expected lookup result. A code point without a case mapping maps to itself, and one without
// an entry has the category UniNone.
struct CharCase {
  ULONG codePoint;
  ULONG lower;
  ULONG upper;
  ULONG category;
};

// Unicode 10.0.0 facts, with the edges of the table: range ends, the direct prefix, later additions.
const CharCase charCases[] = {
    {0x0, 0x0, 0x0, UniCc},
    {0x20, 0x20, 0x20, UniZs},
    {0x30, 0x30, 0x30, UniNd},
    {0x41, 0x61, 0x41, UniLu},
    {0x61, 0x61, 0x41, UniLl},
    {0xAD, 0xAD, 0xAD, UniCf},
    {0xB5, 0xB5, 0x39C, UniLl},
    {0xDF, 0xDF, 0xDF, UniLl},
    {0xFF, 0xFF, 0x178, UniLl},
    {0x130, 0x69, 0x130, UniLu},
    {0x131, 0x131, 0x49, UniLl},
    {0x178, 0xFF, 0x178, UniLu},
    {0x1C4, 0x1C6, 0x1C4, UniLu},
    {0x1C5, 0x1C6, 0x1C4, UniLt},
    {0x1C6, 0x1C6, 0x1C4, UniLl},
    {0x282, 0x282, 0x282, UniLl},  // its uppercase U+A7C5 came after 10.0.0
    {0x2B0, 0x2B0, 0x2B0, UniLm},
    {0x300, 0x300, 0x300, UniMn},
    {0x345, 0x345, 0x399, UniMn},
    {0x377, 0x377, 0x376, UniLl},  // last directly indexed entry
    {0x378, 0x378, 0x378, UniNone},
    {0x37A, 0x37A, 0x37A, UniLm},  // first entry behind the gap
    {0x3A3, 0x3C3, 0x3A3, UniLu},
    {0x3C2, 0x3C2, 0x3A3, UniLl},
    {0x560, 0x560, 0x560, UniNone},
    {0x660, 0x660, 0x660, UniNd},
    {0x10D0, 0x10D0, 0x10D0, UniLo},  // Georgian capitals came after 10.0.0, and with them Ll
    {0x10FA, 0x10FA, 0x10FA, UniLo},
    {0x10FD, 0x10FD, 0x10FD, UniLo},
    {0x10FF, 0x10FF, 0x10FF, UniLo},
    {0x166D, 0x166D, 0x166D, UniPo},     // So in later versions
    {0x1734, 0x1734, 0x1734, UniMn},     // Mc in later versions
    {0x1CF2, 0x1CF2, 0x1CF2, UniMc},     // Lo in later versions
    {0xA9BD, 0xA9BD, 0xA9BD, UniMc},     // Mn in later versions
    {0x111C9, 0x111C9, 0x111C9, UniPo},  // Mn in later versions
    {0x11A07, 0x11A07, 0x11A07, UniMc},  // Mn in later versions
    {0x1C90, 0x1C90, 0x1C90, UniNone},
    {0x13A0, 0xAB70, 0x13A0, UniLu},
    {0xAB70, 0xAB70, 0x13A0, UniLl},
    {0x1D8E, 0x1D8E, 0x1D8E, UniLl},
    {0x1E9E, 0xDF, 0x1E9E, UniLu},
    {0x2028, 0x2028, 0x2028, UniZl},
    {0x2029, 0x2029, 0x2029, UniZp},
    {0x20AC, 0x20AC, 0x20AC, UniSc},
    {0x2160, 0x2170, 0x2160, UniNl},
    {0x24B6, 0x24D0, 0x24B6, UniSo},
    {0x2C2F, 0x2C2F, 0x2C2F, UniNone},
    {0x4E00, 0x4E00, 0x4E00, UniLo},
    {0x4E01, 0x4E01, 0x4E01, UniNone},  // inside a range
    {0x9FEA, 0x9FEA, 0x9FEA, UniLo},    // range end in 10.0.0
    {0x9FEB, 0x9FEB, 0x9FEB, UniNone},
    {0xA794, 0xA794, 0xA794, UniLl},
    {0xA7B7, 0xA7B7, 0xA7B6, UniLl},
    {0xA7B8, 0xA7B8, 0xA7B8, UniNone},
    {0xAC00, 0xAC00, 0xAC00, UniLo},
    {0xD7A3, 0xD7A3, 0xD7A3, UniLo},
    {0xD800, 0xD800, 0xD800, UniCs},
    {0xDB7F, 0xDB7F, 0xDB7F, UniCs},
    {0xDB80, 0xDB80, 0xDB80, UniCs},
    {0xE000, 0xE000, 0xE000, UniCo},
    {0xFFFF, 0xFFFF, 0xFFFF, UniNone},
    {0x10400, 0x10428, 0x10400, UniLu},
    {0x17000, 0x17000, 0x17000, UniLo},
    {0x187EC, 0x187EC, 0x187EC, UniLo},
    {0x187F7, 0x187F7, 0x187F7, UniNone},
    {0x1E900, 0x1E922, 0x1E900, UniLu},
    {0x1F1E6, 0x1F1E6, 0x1F1E6, UniSo},
    {0x1F3FB, 0x1F3FB, 0x1F3FB, UniSk},
    {0x1F600, 0x1F600, 0x1F600, UniSo},
    {0x1F97A, 0x1F97A, 0x1F97A, UniNone},
    {0x2B734, 0x2B734, 0x2B734, UniLo},
    {0x2B735, 0x2B735, 0x2B735, UniNone},
    {0x10FFFD, 0x10FFFD, 0x10FFFD, UniCo},
    {0x110000, 0x110000, 0x110000, UniNone},
    {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, UniNone},
};

// Compares the full record and the two single mapping functions for each case, so that the two
// ways of asking cannot drift apart. It makes no call to init, which lets the caller choose the
// state under test.
void expectCharCases() {
  for (const CharCase& expected : charCases) {
    // Names the code point in hexadecimal in a failure message, as the loop reports the same
    // source lines for each case.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << expected.codePoint);
    const UniCharInfo info = uniCharInfo(expected.codePoint);
    EXPECT_EQ(info.mCodePoint, expected.codePoint);
    EXPECT_EQ(info.mLower, expected.lower);
    EXPECT_EQ(info.mUpper, expected.upper);
    EXPECT_EQ(info.mCategory, expected.category);
    EXPECT_EQ(uniToLower(expected.codePoint), expected.lower);
    EXPECT_EQ(uniToUpper(expected.codePoint), expected.upper);
  }
}

std::vector<UniCharInfo> lookUpCodeSpace() {
  std::vector<UniCharInfo> infos;
  // Reserves room for all 1,114,112 records at once, which avoids repeated growth and copying.
  infos.reserve(codeSpaceEnd);
  for (ULONG codePoint = 0; codePoint < codeSpaceEnd; ++codePoint) {
    // Pushing in ascending order makes the index equal to the code point, which the comparison of
    // two such lists relies on.
    infos.push_back(uniCharInfo(codePoint));
  }
  return infos;
}

bool sameInfo(const UniCharInfo& a, const UniCharInfo& b) {
  return a.mCodePoint == b.mCodePoint && a.mLower == b.mLower && a.mUpper == b.mUpper && a.mCategory == b.mCategory;
}

// Runs first in a fresh process (ctest starts one per test); later in a shared run the prefix is measured.
TEST(UnicodeTable, LookupsBeforeInitSearchAndAgreeWithDirectIndexing) {
  // A count of zero means that init has not run yet. Any other value would send part of the
  // lookups through direct indexing, and the test would compare that path with itself.
  if (uniCharInfoLinearCount() != 0) {
    GTEST_SKIP() << "the table was measured by an earlier test of this process";
  }
  expectCharCases();
  // This pass has to come before init, and the second one after it. Swapping them would lose the
  // searched results.
  const std::vector<UniCharInfo> searched = lookUpCodeSpace();
  uniCharInfoInit();
  const std::vector<UniCharInfo> indexed = lookUpCodeSpace();
  for (ULONG codePoint = 0; codePoint < codeSpaceEnd; ++codePoint) {
    // The assertion stops at the first difference instead of printing up to a million failures.
    ASSERT_TRUE(sameInfo(searched[codePoint], indexed[codePoint])) << "U+" << std::hex << codePoint;
  }
}

TEST(UnicodeTable, HoldsEveryLineOfUnicodeDataInAscendingOrder) {
  ASSERT_EQ(uniCharInfoCount, 31618u);
  // The strict comparison rules out duplicates as well as wrong order, either of which would upset
  // a search by code point.
  for (ULONG i = 1; i < uniCharInfoCount; ++i) {
    ASSERT_LT(uniCharInfoTable[i - 1].mCodePoint, uniCharInfoTable[i].mCodePoint) << "entry " << i;
  }
  for (ULONG i = 0; i < uniCharInfoCount; ++i) {
    // The two bounds take UniLu as the lowest and UniCo as the highest category a stored entry may
    // have, so they depend on the order of the enumeration.
    ASSERT_GE(uniCharInfoTable[i].mCategory, UniLu) << "entry " << i;
    ASSERT_LE(uniCharInfoTable[i].mCategory, UniCo) << "entry " << i;
  }
  EXPECT_EQ(uniCharInfoTable[uniCharInfoCount - 1].mCodePoint, 0x10FFFDu);
}

TEST(UnicodeTable, InitMeasuresTheDirectPrefixAndLogsIt) {
  // Empties the sink first, since the text is compared as a whole and an earlier init in this
  // process may have logged the same line.
  machine::LogSink::instance().clear();
  uniCharInfoInit();
  // The prefix is the run of entries whose index equals their code point. Entry 887 is 0x377, and
  // 0x378 is unassigned, so the run ends after 888 entries.
  EXPECT_EQ(uniCharInfoLinearCount(), 888u);
  EXPECT_EQ(uniCharInfoTable[887].mCodePoint, 0x377u);
  EXPECT_EQ(machine::LogSink::instance().text(), "_UniCharInfo_LinearCount:888\n");
}

TEST(UnicodeTable, ClassificationsAndCaseMappingsAfterInit) {
  uniCharInfoInit();
  expectCharCases();
}

// The category decides, not the case mapping: 0x2160 has a lowercase partner but is a letter
// number, so all three answers are false. The titlecase letter 0x1C5 counts as cased and upper,
// but not as lower.
TEST(UnicodeTable, PredicatesFollowTheCategory) {
  struct PredicateCase {
    ULONG codePoint;
    bool cased;
    bool lower;
    bool upper;
  };
  const PredicateCase cases[] = {
      {0x41, true, false, true},     {0x61, true, true, false},     {0x1C5, true, false, true},
      {0xDF, true, true, false},     {0x2B0, false, false, false},  {0x30, false, false, false},
      {0x2160, false, false, false}, {0x10D0, false, false, false}, {0x1E900, true, false, true},
      {0x4E00, false, false, false}, {0x4E01, false, false, false}, {0x110000, false, false, false},
  };
  uniCharInfoInit();
  for (const PredicateCase& expected : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << expected.codePoint);
    EXPECT_EQ(uniIsCasedLetter(expected.codePoint), expected.cased);
    EXPECT_EQ(uniIsLower(expected.codePoint), expected.lower);
    EXPECT_EQ(uniIsUpper(expected.codePoint), expected.upper);
  }
}

}  // namespace
