/*
 * Checks the private profile calls against real INI files in a temporary folder. Each test gets
 * its own folder, writes a file either as raw text or through the calls, and then compares what
 * the calls return or the exact bytes left on disk. Reads go through a helper that also checks the
 * terminator. The cases cover matching without regard to case, trimming, cutting to the buffer,
 * lists separated by NULs, and edits that must leave the rest of the file alone.
 */
#include "win32/PrivateProfile.h"
#include "win32/ProfileFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/tarvik-profile-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    mFolder = folder;
    mPath = mFolder + "/test.ini";
  }
  void TearDown() override { std::filesystem::remove_all(mFolder); }

  // Binary mode keeps the line ends exactly as given. The temporary stream closes at the end of
  // the statement, so the text is on disk before the next call reads it.
  void writeFile(const std::string& text) const { std::ofstream(mPath, std::ios::binary) << text; }
  std::string readFile() const {
    std::ifstream file(mPath, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string readString(const char* section, const char* key, const char* fallback, DWORD size = 256) const {
    // The filler shows whether a terminator was really written: the returned count leaves it out,
    // so buffer[count] must be NUL and not '#'.
    std::string buffer(size, '#');
    const DWORD count = GetPrivateProfileStringA(section, key, fallback, buffer.data(), size, mPath.c_str());
    EXPECT_EQ(buffer[count], '\0');
    return buffer.substr(0, count);
  }
  const char* path() const { return mPath.c_str(); }

  std::string mFolder;
  std::string mPath;
};

TEST_F(PrivateProfileTest, WrittenValuesReadBackWithoutRegardToCase) {
  ASSERT_TRUE(WritePrivateProfileStringA("Audio", "Rate", "48000", path()));
  ASSERT_TRUE(WritePrivateProfileStringA("audio", "NAME", "Tarvik One", path()));
  ASSERT_TRUE(WritePrivateProfileStringA("Other", "rate", "1", path()));
  ASSERT_TRUE(WritePrivateProfileStringA("AUDIO", "rate", "44100", path()));
  // The first spelling of a section or key stays in the file. Writing AUDIO/rate replaced the
  // value behind Rate in place, NAME joined the existing section, and the rate under Other was not
  // touched.
  EXPECT_EQ(readFile(), "[Audio]\r\nRate=44100\r\nNAME=Tarvik One\r\n[Other]\r\nrate=1\r\n");
  EXPECT_EQ(readString("aUdIo", "RATE", "x"), "44100");
  EXPECT_EQ(readString(" audio ", "name", "x"), "Tarvik One");
  EXPECT_EQ(GetPrivateProfileIntA("AUDIO", "rate", 7, path()), 44100u);
}

TEST_F(PrivateProfileTest, DefaultTextWhenFileSectionOrKeyIsMissing) {
  // No file has been written yet, so this covers the missing file.
  EXPECT_EQ(readString("Audio", "Rate", "none"), "none");
  writeFile("[Audio]\nRate=1\n");
  EXPECT_EQ(readString("Video", "Rate", "none"), "none");
  // Trailing blanks are cut from the default text too.
  EXPECT_EQ(readString("Audio", "Depth", "24  \t"), "24");
  EXPECT_EQ(readString("Audio", "Depth", nullptr), "");
  // The default is returned as unsigned, so -3 comes back wrapped around.
  EXPECT_EQ(GetPrivateProfileIntA("Audio", "Depth", -3, path()), static_cast<UINT>(-3));
}

TEST_F(PrivateProfileTest, ValuesAreTrimmedUnquotedAndCutToTheBuffer) {
  writeFile("; comment\n[A]\n  key  =  spaced value  \nquoted=\"  kept  \"\nsingle='x'\nlong=abcdefghij\r\n");
  EXPECT_EQ(readString("A", "KEY", ""), "spaced value");
  // Blanks outside the quotes are trimmed and the quotes removed, but blanks inside them are kept.
  EXPECT_EQ(readString("A", "quoted", ""), "  kept  ");
  EXPECT_EQ(readString("A", "single", ""), "x");
  // A size of 5 leaves room for four characters and the terminator. The default text is cut by the
  // same rule below: 4 gives "def".
  EXPECT_EQ(readString("A", "long", "", 5), "abcd");
  EXPECT_EQ(readString("A", "missing", "defaulted", 4), "def");
  char one[1] = {'#'};
  EXPECT_EQ(GetPrivateProfileStringA("A", "long", "", one, 1, path()), 0u);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(PrivateProfileTest, IntegerValues) {
  writeFile("[N]\na=123\nb=-45\nc=12abc\nd=abc\ne=\n");
  const struct {
    const char* key;
    // Parsing stops at the first character that is no digit, so 12abc gives 12 and abc gives 0.
    // The default 9 is used only for an empty value (e) or a missing key (f).
    INT expected;
  } cases[] = {{"a", 123}, {"b", -45}, {"c", 12}, {"d", 0}, {"e", 9}, {"f", 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetPrivateProfileIntA("n", c.key, 9, path()), static_cast<UINT>(c.expected)) << c.key;
  }
}

TEST_F(PrivateProfileTest, SectionIsListedAsNulSeparatedEntries) {
  writeFile("[S]\na=1\nb = 2\n; note\n\nc\n[T]\nx=9\n");
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const DWORD count = GetPrivateProfileSectionA("s", buffer, sizeof buffer, path());
  // The comment and the blank line are left out, and blanks around '=' are dropped. The entries
  // take 4 + 4 + 2 = 10 bytes with their terminators; the count omits the final NUL. The explicit
  // length 11 is needed because the text contains NULs.
  EXPECT_EQ(std::string(buffer, count + 1), std::string("a=1\0b=2\0c\0\0", 11));
  EXPECT_EQ(count, 10u);

  std::memset(buffer, '#', sizeof buffer);
  // A list that does not fit is cut to size - 2, here 5, and closed with two NULs: "a=1", NUL,
  // "b", then the end.
  EXPECT_EQ(GetPrivateProfileSectionA("S", buffer, 7, path()), 5u);
  EXPECT_EQ(std::string(buffer, 7), std::string("a=1\0b\0\0", 7));

  EXPECT_EQ(GetPrivateProfileSectionA("missing", buffer, sizeof buffer, path()), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(GetPrivateProfileSectionA("S", buffer, 0, path()), 0u);
}

TEST_F(PrivateProfileTest, SectionAndKeyNamesAreListedForNullNames) {
  writeFile("[One]\na=1\nB=2\n[Two]\n[one]\nz=3\n");
  char buffer[64];
  DWORD count = GetPrivateProfileStringA(nullptr, nullptr, "x", buffer, sizeof buffer, path());
  // The second [one] matches the first without regard to case and is listed once.
  EXPECT_EQ(std::string(buffer, count + 1), std::string("One\0Two\0\0", 9));
  count = GetPrivateProfileStringA("ONE", nullptr, "x", buffer, sizeof buffer, path());
  // Only the first matching section is read, so z from the later [one] does not appear.
  EXPECT_EQ(std::string(buffer, count + 1), std::string("a\0B\0\0", 5));
  EXPECT_EQ(GetPrivateProfileStringA("ONE", nullptr, "x", buffer, 4, path()), 2u);
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0\0\0", 4));
}

TEST_F(PrivateProfileTest, DeletingKeysAndSectionsKeepsTheRestOfTheFile) {
  writeFile("; header\n[A]\nk=1\nm=2\n\n[B]\nn=3\n");
  ASSERT_TRUE(WritePrivateProfileStringA("a", "K", nullptr, path()));
  // The file had bare line feeds; an edit writes every line back with CR LF.
  EXPECT_EQ(readFile(), "; header\r\n[A]\r\nm=2\r\n\r\n[B]\r\nn=3\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("A", "new", "v", path()));
  // A new key goes after the section's last entry, ahead of the blank line that separates it from
  // the next section.
  EXPECT_EQ(readFile(), "; header\r\n[A]\r\nm=2\r\nnew=v\r\n\r\n[B]\r\nn=3\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, path()));
  EXPECT_EQ(readFile(), "; header\r\n[B]\r\nn=3\r\n");
  // Deleting what is not there succeeds and leaves the file as it was.
  EXPECT_TRUE(WritePrivateProfileStringA("missing", "k", nullptr, path()));
  EXPECT_TRUE(WritePrivateProfileStringA("missing", nullptr, nullptr, path()));
  EXPECT_EQ(readFile(), "; header\r\n[B]\r\nn=3\r\n");
}

TEST_F(PrivateProfileTest, WritingASectionReplacesItsLines) {
  writeFile("[A]\nold=1\n[B]\nn=3\n");
  // The literal's own terminator supplies the second NUL that ends the list.
  ASSERT_TRUE(WritePrivateProfileSectionA("a", "x=1\0y=2\0", path()));
  EXPECT_EQ(readFile(), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nn=3\r\n");
  // An empty list clears the section but keeps its header, whereas the null list below removes the
  // header as well.
  ASSERT_TRUE(WritePrivateProfileSectionA("B", "", path()));
  EXPECT_EQ(readFile(), "[A]\r\nx=1\r\ny=2\r\n[B]\r\n");
  ASSERT_TRUE(WritePrivateProfileSectionA("C", "c=3\0", path()));
  ASSERT_TRUE(WritePrivateProfileSectionA("A", nullptr, path()));
  EXPECT_EQ(readFile(), "[B]\r\n[C]\r\nc=3\r\n");
}

TEST_F(PrivateProfileTest, RefusedWrites) {
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", path()));
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", nullptr));
  // Written as it is, the text after the line break would read back as a section header.
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v\n[B]", path()));
  EXPECT_FALSE(WritePrivateProfileSectionA("A", "k=v\r\nx=1\0", path()));
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", (mFolder + "/no/such/folder.ini").c_str()));
  EXPECT_FALSE(std::filesystem::exists(mPath));
}

TEST_F(PrivateProfileTest, BareNamesLiveInTheProfileFolder) {
  win32::setProfileFolder(mFolder);
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "v", "bare.ini"));
  win32::setProfileFolder("");
  EXPECT_TRUE(std::filesystem::exists(mFolder + "/bare.ini"));
  // The file was written through the folder setting and is found here by full path, with a
  // backslash before its name.
  const std::string windowsPath = mFolder + "\\bare.ini";
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("a", "K", "", buffer, sizeof buffer, windowsPath.c_str()), 1u);
  EXPECT_STREQ(buffer, "v");
}

}  // namespace
