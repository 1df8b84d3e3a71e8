/*
 * Checks how a command line is split into words, using a table of lines and the words expected
 * from each.
 */
#include "win32/CommandLineWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLineWords, SplitsAtBlanksOutsideQuotesAndDropsTheQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // Quotes group without ending a word, so a"b c"d becomes ab cd. An empty pair still makes a
  // word, and an unclosed quote runs to the end.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"regsvr32 /u  /s", {"regsvr32", "/u", "/s"}},
      {"\t/w10010\t", {"/w10010"}},
      {"\"C:\\Program Files\\Tarvik\\tarvpan.exe\" /i0", {"C:\\Program Files\\Tarvik\\tarvpan.exe", "/i0"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"\" x", {"", "x"}},
      {"\"open to the end", {"open to the end"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::commandLineWords(c.line), c.words) << c.line;
  }
}

}  // namespace
