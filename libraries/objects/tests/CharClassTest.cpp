/*
 * These tests pin down the character classes and the text functions built for single-byte strings:
 * case folding, comparison without case, substring search and path splitting. Two of them run a
 * table of inputs through the code, so a new case is one more row. The character tests sit on the
 * edges of the ranges, where an off-by-one error would show. The text tests also pass null
 * pointers, which the functions must accept as input or as an output that is not wanted.
 */
#include "objects/CharClass.h"

#include <gtest/gtest.h>

#include "objects/TextFunctions.h"
#include "objects/VLString.h"

namespace {

TEST(CharClass, ClassesOfSelectedCodes) {
  // Rows come in pairs around a boundary: 13 is white space but 14 is not, 0x85 is but 0x86 is
  // not. The underscore counts as an identifier and word character without being a letter, while
  // '5' is a word character but not an identifier character.
  const struct {
    unsigned code;
    bool white;
    bool letter;
    bool ident;
    bool digit;
    bool word;
  } cases[] = {
      {8, false, false, false, false, false},    {9, true, false, false, false, false},
      {13, true, false, false, false, false},    {14, false, false, false, false, false},
      {' ', true, false, false, false, false},   {'A', false, true, true, false, true},
      {'z', false, true, true, false, true},     {'_', false, false, true, false, true},
      {'5', false, false, false, true, true},    {'@', false, false, false, false, false},
      {0x80, false, false, false, false, false}, {0x81, true, false, false, false, false},
      {0x85, true, false, false, false, false},  {0x86, false, false, false, false, false},
      {0x90, true, false, false, false, false},  {0x91, false, false, false, false, false},
      {0x92, false, false, false, false, false}, {0x93, true, false, false, false, false},
      {0xA0, true, false, false, false, false},  {0xA1, false, false, false, false, false},
      {0xC8, false, false, false, false, false}, {0xFF, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Codes from 0x80 up become negative where char is signed, 0xC8 turning into -56, so the class
    // functions must cope with negative arguments.
    const char ch = static_cast<char>(c.code);
    EXPECT_EQ(isWhiteSpace(ch), c.white) << std::hex << c.code;
    EXPECT_EQ(isAsciiLetter(ch), c.letter) << std::hex << c.code;
    EXPECT_EQ(isIdentChar(ch), c.ident) << std::hex << c.code;
    EXPECT_EQ(isDigit(ch), c.digit) << std::hex << c.code;
    EXPECT_EQ(isWordChar(ch), c.word) << std::hex << c.code;
  }
}

TEST(CharClass, LowerAsciiFoldsOnlyAToZ) {
  EXPECT_EQ(lowerAscii('A'), 'a');
  EXPECT_EQ(lowerAscii('Z'), 'z');
  EXPECT_EQ(lowerAscii('a'), 'a');
  // '@' and '[' are the direct neighbours of 'A' and 'Z', so a range one too wide would change
  // them. The byte 0xC8 shows that folding stops at ASCII.
  EXPECT_EQ(lowerAscii('@'), '@');
  EXPECT_EQ(lowerAscii('['), '[');
  EXPECT_EQ(lowerAscii('\xC8'), '\xC8');
}

TEST(TextFunctions, CaseInsensitiveCompareAndSearch) {
  EXPECT_EQ(compareTextNoCase("Hello", "hELLO"), 0);
  // The first difference is 'c' against 'D'. Folded, 'c' is below 'd'; compared raw, 'c' (0x63)
  // would be above 'D' (0x44) and the sign would flip.
  EXPECT_LT(compareTextNoCase("abc", "ABD"), 0);
  EXPECT_GT(compareTextNoCase("abc", nullptr), 0);
  // A limit of 3 stops before the 'X' and the 'y', while 4 takes them in.
  EXPECT_EQ(compareTextNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(compareTextNoCaseN("abcX", "ABCy", 4), 0);
  const char* text = "find the needle";
  EXPECT_EQ(findText(text, "needle"), text + 9);
  EXPECT_EQ(findText(text, "pin"), nullptr);
  EXPECT_EQ(findText(nullptr, "x"), nullptr);
  EXPECT_EQ(findText(text, nullptr), nullptr);
}

TEST(TextFunctions, SplitPathIntoDriveFolderNameAndExtension) {
  // The drive keeps its colon, the folder its closing separator and the extension its dot, so the
  // four parts joined give the path again. The last dot starts the extension, but only after the
  // last separator: "dir.d/file" has none.
  const struct {
    const char* path;
    const char* drive;
    const char* folder;
    const char* name;
    const char* extension;
  } cases[] = {
      {"C:\\Program Files\\Tarvik\\tarvpan.exe", "C:", "\\Program Files\\Tarvik\\", "tarvpan", ".exe"},
      {"file.name.ini", "", "", "file.name", ".ini"},
      {"/usr/lib/", "", "/usr/lib/", "", ""},
      {"D:name", "D:", "", "name", ""},
      {"dir.d/file", "", "dir.d/", "file", ""},
      {"a/b.", "", "a/", "b", "."},
      {"", "", "", "", ""},
      {nullptr, "", "", "", ""},
  };
  for (const auto& c : cases) {
    // Each output starts as "x", so a part that is absent must be overwritten with an empty text,
    // not just left alone.
    VLString drive("x"), folder("x"), name("x"), extension("x");
    splitPath(c.path, &drive, &folder, &name, &extension);
    EXPECT_STREQ(drive.text(), c.drive);
    EXPECT_STREQ(folder.text(), c.folder);
    EXPECT_STREQ(name.text(), c.name);
    EXPECT_STREQ(extension.text(), c.extension);
  }
  VLString name;
  splitPath("a\\b.c", nullptr, nullptr, &name, nullptr);
  EXPECT_STREQ(name.text(), "b");
}

}  // namespace
