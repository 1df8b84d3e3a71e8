/*
 * Checks VLIniFile against real files. Each test gets a temporary folder of its own and works on
 * settings.ini inside it, either writing the raw bytes first and reading them through the class,
 * or writing through the class and reading back. Content counted or read by position stays loaded
 * between calls, so the order of calls within a test matters.
 */
#include "objects/VLIniFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "objects/VLString.h"
#include "win32/PrivateProfile.h"

namespace {

class VLIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tarvik-ini-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    mFolder = folder;
    mPath = mFolder + "/settings.ini";
  }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before a
  // reader opens it.
  void writeFile(const std::string& text) const { std::ofstream(mPath, std::ios::binary) << text; }

  std::string mFolder;
  std::string mPath;
};

TEST_F(VLIniFileTest, SectionValuesByPosition) {
  writeFile("[Values]\na=1\nb = 2\nc\n[Other]\nz=26\n");
  VLIniFile ini(mPath.c_str());
  // The line "c" has no equals sign but still counts as an entry, with an empty value.
  EXPECT_EQ(ini.count("Values"), 3);
  VLString value;
  const char* expected[] = {"1", "2", ""};
  for (int32_t i = 0; i < 3; ++i) {
    ini.valueAt("values", i, value, "default");
    EXPECT_STREQ(value.text(), expected[i]) << i;
  }
  ini.valueAt("values", 3, value, "default");
  EXPECT_STREQ(value.text(), "default");
  ini.valueAt("values", -1, value, "negative");
  EXPECT_STREQ(value.text(), "negative");
  EXPECT_EQ(ini.intAt("values", 1, 7), 2);
  EXPECT_EQ(ini.intAt("values", 5, 7), 7);
  // Position 2 exists with empty text, which converts to 0; the default 7 is for positions outside
  // the section.
  EXPECT_EQ(ini.intAt("values", 2, 7), 0);
  EXPECT_EQ(ini.count("missing"), 0);
}

TEST_F(VLIniFileTest, QuotedKeysAndValuesWithEqualsSigns) {
  writeFile("[Q]\n\"a=b\"=c\nurl=x=y\n");
  VLIniFile ini(mPath.c_str());
  VLString value;
  ini.valueAt("Q", 0, value, "");
  EXPECT_STREQ(value.text(), "c");
  ini.valueAt("Q", 1, value, "");
  EXPECT_STREQ(value.text(), "x=y");
}

TEST_F(VLIniFileTest, LoadedSectionIsReadOnceWhateverTheCase) {
  writeFile("[Cached]\na=1\n");
  VLIniFile ini(mPath.c_str());
  EXPECT_EQ(ini.count("Cached"), 1);
  ASSERT_TRUE(WritePrivateProfileStringA("Cached", "b", "2", mPath.c_str()));
  // The key written past the reader stays unseen while the same section is asked for in any case.
  // Asking for "Other" replaces the loaded section, so the last count reads the file again and
  // finds 2.
  EXPECT_EQ(ini.count("CACHED"), 1);
  EXPECT_EQ(ini.count("cached"), 1);
  EXPECT_EQ(ini.count("Other"), 0);
  EXPECT_EQ(ini.count("Cached"), 2);
}

TEST_F(VLIniFileTest, StringsAndIntegersWrittenAndReadBack) {
  VLIniFile ini(mPath.c_str());
  EXPECT_TRUE(ini.writeString("Device", "Name", VLString("Tarvik One")));
  EXPECT_TRUE(ini.writeInt("Device", "Rate", 48000));
  EXPECT_TRUE(ini.writeInt("Device", "Offset", -12));
  VLString value("previous");
  ini.readString("device", "NAME", value, "none");
  EXPECT_STREQ(value.text(), "Tarvik One");
  ini.readString("device", "missing", value, "none");
  EXPECT_STREQ(value.text(), "none");
  EXPECT_EQ(ini.readInt("Device", "Rate", 0), 48000);
  EXPECT_EQ(ini.readInt("Device", "Offset", 0), -12);
  EXPECT_EQ(ini.readInt("Device", "missing", 5), 5);
  EXPECT_FALSE(VLIniFile((mFolder + "/no/such/file.ini").c_str()).writeInt("A", "b", 1));
}

TEST_F(VLIniFileTest, ReadStringTakesAtMost255Characters) {
  VLIniFile ini(mPath.c_str());
  ASSERT_TRUE(ini.writeString("Long", "text", VLString('x', 300)));
  VLString value;
  ini.readString("Long", "text", value, "");
  EXPECT_EQ(value.length(), 255);
}

TEST_F(VLIniFileTest, ClearSectionLeavesItWithoutKeys) {
  writeFile("[Keep]\nk=1\n[Drop]\nx=1\ny=2\n");
  VLIniFile ini(mPath.c_str());
  ini.clearSection("Drop");
  EXPECT_EQ(ini.count("Drop"), 0);
  EXPECT_EQ(ini.count("Keep"), 1);
  std::ifstream file(mPath);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The header survives without its keys, and the lines come back ending in CR LF although the
  // input had bare LF.
  EXPECT_EQ(text, "[Keep]\r\nk=1\r\n[Drop]\r\n");
}

}  // namespace
